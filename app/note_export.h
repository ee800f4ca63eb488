#pragma once
// The file name a note is offered under when it is exported: its title with
// the characters that file systems or the save panel refuse taken out.

#include <string>

namespace zunt::mac {

// The title's bytes without " * / : < > ? \ |, at most 50 of them (a
// multi-byte character may be cut), followed by ".txt"; "note.txt" when
// nothing is left. Nothing else is changed.
std::string note_export_file_name(const std::string& title);

}  // namespace zunt::mac
