// The services that reach every form through its constructor.
#pragma once

namespace glow {

class MessageService;
class Link;

struct DeskServices {
    MessageService& messages;
    Link& link;
};

}  // namespace glow
