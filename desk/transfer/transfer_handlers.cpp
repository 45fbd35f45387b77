/*
 * Opens the shared transfer dialog for downloading or uploading programs, from two tool buttons
 * and a menu entry. Each handler checks the selection, fills a Setup and passes it to the dialog,
 * whose action button then starts the work on the transfer worker. An upload must begin before the
 * dialog shows and is finished in the callback run at its close.
 */
#include "desk/transfer/transfer_handlers.h"

#include <QWidget>

#include "desk/common/desk_shell.h"
#include "core/common/message_service.h"
#include "desk/transfer/send_thread_form.h"
#include "core/transfer/transfer_text.h"

namespace glow {

TransferHandlers::TransferHandlers(DeskShell& shell, const DeskServices& services,
                                   TSendThreadForm& sendForm, ControllerFontTable&)
    : QObject(shell.mainWindow()), shell_(shell), services_(services), sendForm_(sendForm) {
    setObjectName("TransferHandlers");
    shell.bindToolButton("SpeedButton6", [this] { SpeedButton6Click(); });
    shell.bindToolButton("SpeedButton7", [this] { SpeedButton7Click(); });
    shell.bindMenuAction("N13", [this] { SpeedButton7Click(); });
}

void TransferHandlers::SpeedButton6Click() {
    // Device 0 passes; a negative one opens no dialog.
    if (shell_.context().state.device < 0) return;
    TSendThreadForm::Setup setup;
    setup.caption = transfer_text::sendCaption();
    // This caption also picks the work: Button2Click compares the button's text with it.
    setup.action = transfer_text::sendButton();
    setup.cancel = true;
    setup.verifyChoice = true;
    sendForm_.showTransfer(setup);
}

void TransferHandlers::SpeedButton7Click() {
    if (shell_.selectedLevel() != int(NodeKind::Sign)) return;
    const int device = shell_.context().state.device;
    if (device < 0) return;
    ProgramUpload& upload = sendForm_.workers().upload();
    auto inform = [this](const QString& text) {
        services_.messages.inform(shell_.mainWindow(), text);
    };
    // The font list is read with the window blocked; its line replaces
    // whatever the status bar said about another sign.
    if (!upload.begin(device, inform, &shell_)) return;
    TSendThreadForm::Setup setup;
    setup.caption = transfer_text::readCaption();
    setup.action = transfer_text::readButton();
    setup.cancel = true;
    // Captures the device by value, since a non-modal showTransfer returns before this runs.
    setup.closed = [this, device] {
        ProgramUpload& upload = sendForm_.workers().upload();
        // Must precede finishMessage(), which is read for its outcome.
        const bool taken = upload.finish();
        // A set.dat that could not take the programs says why; the sign
        // shows what its file holds either way.
        if (!upload.finishMessage().isEmpty())
            services_.messages.inform(shell_.mainWindow(), upload.finishMessage());
        // Not taken and no message: the program list stays untouched.
        if (taken || !upload.finishMessage().isEmpty()) shell_.reloadPrograms(device);
    };
    sendForm_.showTransfer(setup);
}

}  // namespace glow
