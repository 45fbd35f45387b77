// What a subsystem's forms need from the main window, without knowing it:
// the window to parent dialogs and message boxes on, the run's shared state,
// the toolbar buttons and menu entries they bind, the tree rebuild after
// the site tables changed, and the status bar with the wait cursor for the
// exchanges that block the window.
#pragma once

#include <functional>

#include "core/common/desk_context.h"
#include "core/common/services.h"
#include "core/common/status_sink.h"

class QWidget;

namespace glow {

namespace ops {
class Operations;
struct Caller;
}  // namespace ops

// Levels of the tree's nodes: what the selected node stands for.
enum class NodeKind : int { Zone = 0, Sign = 1, Program = 2, Area = 3 };

class DeskShell : public StatusSink {
public:
    virtual ~DeskShell() = default;

    // The main window: parent of the other forms and of their message boxes.
    virtual QWidget* mainWindow() = 0;
    virtual DeskContext& context() = 0;
    virtual const DeskServices& services() const = 0;
    // The site's operations that change the store, the registry or a
    // controller (with their log entries), and glowdesk as their caller.
    virtual ops::Operations& operations() = 0;
    virtual const ops::Caller& caller() const = 0;
    // Runs `handler` once the window is asked to close, after the exit flag
    // is set and before the controllers' links close: operations the forms
    // run in the background are told to stop there.
    virtual void whenExiting(std::function<void()> handler) = 0;

    // Gives a toolbar button its handler ("SpeedButton5"). Bound buttons are
    // enabled by the level of the selected node; unbound ones stay disabled.
    virtual void bindToolButton(const char* objectName, std::function<void()> handler) = 0;
    // Gives a menu entry its handler ("N15") and enables it.
    virtual void bindMenuAction(const char* objectName, std::function<void()> handler) = 0;

    // After the site tables changed: closes the open slots, brings the loaded
    // sign records up to date with their files and builds the tree anew,
    // keeping the selected node where it still exists.
    virtual void rebuildTree() = 0;
    // The level of the selected node (a NodeKind), or -1 when nothing is selected.
    virtual int selectedLevel() const = 0;

    // After a sign's programs were replaced (an upload): its program and
    // area nodes are built anew, the tree expanded and the view redrawn.
    virtual void reloadPrograms(int device) = 0;
    // After the current area's record or preview changed (the area editor):
    // redraws the sign view and the parameter page of the selected node.
    virtual void refreshView() = 0;
};

}  // namespace glow
