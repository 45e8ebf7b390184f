// The whole desktop host as one object: it implements every role below. Code
// that needs one role takes that role's interface (host_windows.h,
// window_layout.h, window_events.h, monitors.h, menus.h, page_host.h,
// tray_host.h, file_dialogs.h, global_shortcuts.h, process_control.h); only
// the code that builds the host and hands the roles out names WindowHost. The GTK + WebKitGTK
// implementation is port/linux/gtk_window_host (one file per role beside it); port/testing has a
// fake for the shell's logic tests and a browser host (pages only) for page tests.
//
// Threads: as each role's header says.
#pragma once

#include "port/file_dialogs.h"
#include "port/global_shortcuts.h"
#include "port/host_windows.h"
#include "port/page_host.h"
#include "port/process_control.h"
#include "port/tray_host.h"

namespace tv::port {

class WindowHost : public Windows,
                   public WindowLayout,
                   public WindowEvents,
                   public Monitors,
                   public Menus,
                   public PageHost,
                   public TrayHost,
                   public FileDialogs,
                   public GlobalShortcuts,
                   public ProcessControl {
 public:
  ~WindowHost() override = default;
};

}  // namespace tv::port
