// Where the module's trace goes when the user names no directory: the
// program's state directory, not the directory of the executable (which,
// for an installed program run by root, is the system's bin directory).
#pragma once

namespace tga {

// Without CPTRACEPATH_<program> and CPTRACEPATH, points CPTRACEPATH (in this
// process's environment, before the module starts its trace) at a directory
// of this run inside $XDG_STATE_HOME/ifftga, else ~/.local/state/ifftga. The
// state directory is created with mode 0700 and used only when it is a
// directory of the user's own, reached without following a link; otherwise
// the trace is switched off.
void UseDefaultTraceDirectory();

// After the module's trace has ended: the trace of a failed run that
// recorded something replaces the kept one (ifftga.trc in the state
// directory), so the records of the last failed run stay until another run
// fails; the run's own directory is removed either way. Nothing to do when
// a path variable chose the directory.
void FinishTrace(bool failed);

}  // namespace tga
