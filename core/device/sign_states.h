// The online states and fetched blocks of the pollers, kept in the sign table.
#pragma once

#include "core/device/route.h"
#include "core/programs/sign_table.h"

namespace glow {

class SignTableStates : public SignStates {
public:
    explicit SignTableStates(SignTable& signs) : signs_(signs) {}
    uint8_t onlineState(int device) const override { return signs_.onlineState(device); }
    void setOnlineState(int device, uint8_t state) override { signs_.setOnlineState(device, state); }
    void storeDisplayParameters(int device, const DisplayParameters& block) override {
        signs_.setDisplayParameters(device, block);
    }
    void storeDirectory(int device, const ProgramDirectory& block) override {
        signs_.setDirectory(device, block);
    }

private:
    SignTable& signs_;
};

}  // namespace glow
