// Progress bar on a terminal: fed by the module's progress callback (rows of
// the file each job is working on) and by the count of finished files.
#pragma once

#include <cstdint>
#include <string>

namespace tga {

constexpr int kMaxSlots = 256;  // most jobs that run at once

// Starts the bar (a drawing thread) when `show` is set.
void ProgressBegin(int files, bool show);
// Rows done of the file on a slot in its phase (0 reading, 1 writing);
// called from the module's callback.
void ProgressRows(int slot, int phase, int32_t done, int32_t total);
// A file finished (or failed); its slot is free again.
void ProgressFileDone(int slot);
// Stops the bar and clears its line.
void ProgressEnd();
// Clears the bar's line, prints the text, and lets the bar draw again.
void ProgressPrint(const std::string &line);

}  // namespace tga
