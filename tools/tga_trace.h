// Where the module's trace goes when the user names no directory: the
// program's state directory, not the directory of the executable (which,
// for an installed program run by root, is the system's bin directory).
#pragma once

namespace tga {

// Without CPTRACEPATH_<program> and CPTRACEPATH, points CPTRACEPATH (in this
// process's environment, before the module starts its trace) at
// $XDG_STATE_HOME/ifftga, else ~/.local/state/ifftga. The directory is
// created with mode 0700 and used only when it is a directory of the user's
// own, reached without following a link; otherwise the trace is switched off.
void UseDefaultTraceDirectory();

}  // namespace tga
