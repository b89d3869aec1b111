// The one-line command-line splitter, a helper of the platform halves: the
// Win32 half feeds it GetCommandLineA with the system's own lead-byte test,
// the tests feed it bytes with the code page of their choice.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Whether a byte opens a double-byte character of the code page the line is
// in: on code page 932 the Shift-JIS lead bytes, on code page 1252 none.
using LeadByteTest = bool (*)(unsigned char byte);

// Splits one command line as Windows programs traditionally do: runs of
// codes 1 to 32 separate, a double quote opens a stretch that ends at the
// next one, an empty "" at an argument's start is passed over, a double-byte
// character (a lead byte and the byte after it) is stepped over whole. A
// zero byte ends the line.
//
// The words, the program's own name first, are written one after another
// to `words`, each ended by a zero byte, and their number is returned.
// Quotes and separators are dropped, so they never take more than
// line.size() + 1 bytes: the room `words` must have.
std::size_t SplitCommandLine(std::string_view line, LeadByteTest isLeadByte, char* words);

}  // namespace platform
