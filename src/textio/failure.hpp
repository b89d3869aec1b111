// The text layer's failure face: the two-line report that ends a run, and
// CheckIo, which follows every statement of the channels (textchannel.hpp)
// and ends the run with the report of a failure the statement stored.
// failure.cpp composes the report's lines from what it is given alone;
// ending the run with them (the console's bytes first, the report's write,
// the exit) is endprocess.cpp's, beside EndProcess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The code of the last failed operation of the statement, 0 while none
// failed; the channels store it (textchannel.cpp).
extern std::int32_t PendingIoError;

// CheckIo sits in line after every statement; its slow path, FailPendingIo,
// is out of line so that its return address, which the report shows as the
// failure's code offset, is the place of that CheckIo. No two of its calls
// may become one: GCC is told so by its flags (CMakeLists.txt), clang by
// nomerge, which GCC is told to pass over.
[[noreturn, gnu::noinline, clang::nomerge]] void FailPendingIo();
// Always in line, also unoptimised: every CheckIo must be a place of its own.
[[gnu::always_inline]] inline void CheckIo() {
  if (PendingIoError != 0) [[unlikely]]
    FailPendingIo();
}
// Ends the run with the EOutOfMemory report, at the place of its call.
[[noreturn, gnu::noinline, clang::nomerge]] void FailOutOfMemory();
// The same report at a given place: the run heap's allocator (text.hpp)
// gives its own caller's.
[[noreturn]] void ReportOutOfMemory(const void* place);
// The EInOutError report for code: the message of its code, or the general
// "I/O エラー (n)" for a code without one.
[[noreturn]] void ReportIoFailure(std::int32_t code, const void* place);
// The report's general form, for other failures that end the run (the clock's
// EConvertError): class name and message as Shift-JIS bytes.
[[noreturn]] void FailureReport(std::string_view className, std::string_view message,
                                const void* place);

// A report's text, in storage of its own: a report must be made when the
// heap is gone. What does not fit is cut off.
struct ReportText {
  char bytes[1024];
  std::size_t length = 0;

  std::string_view Text() const { return {bytes, length}; }
};
// The report's two lines: class name, "がモジュール ", the program's file
// name, " の ", the code offset in eight hex digits, " で発生しました。" and
// LF; then the message, with a final period where it has none, and CR LF.
ReportText ComposeReport(std::string_view className, std::string_view message,
                         std::string_view exeFileName, std::uint32_t offset);
// The EInOutError message of a code: the table's, or for a code without one
// the general "I/O エラー (n)", written into general.
std::string_view IoFailureMessage(std::int32_t code, ReportText& general);

// The failure report's texts (Shift-JIS).
namespace texts {
constexpr std::string_view EInOutError = "EInOutError";
constexpr std::string_view EOutOfMemory = "EOutOfMemory";
constexpr std::string_view ReportAtModule =
    "\x82\xAA\x83\x82\x83\x57\x83\x85\x81\x5B\x83\x8B ";  // "がモジュール "
constexpr std::string_view ReportOf = " \x82\xCC ";       // " の "
constexpr std::string_view ReportOccurred =
    " \x82\xC5\x94\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42";  // " で発生しました。"
constexpr std::string_view FileNotFound =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";  // ファイルが見つかりません
constexpr std::string_view InvalidFileName =
    "\x95\x73\x90\xB3\x82\xC8\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC\x82\xC5\x82\xB7";  // 不正なファイル名です
constexpr std::string_view TooManyOpenFiles =
    "\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xB5\x82\xBD\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x91\xBD\x82\xB7\x82\xAC\x82\xDC\x82\xB7";  // オープンしたファイルが多すぎます
constexpr std::string_view AccessDenied =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xD6\x82\xCC\x83\x41\x83\x4E\x83\x5A\x83\x58\x82\xAA\x8B\x91\x94\xDB\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD";  // ファイルへのアクセスが拒否されました
constexpr std::string_view ReadBeyondEnd =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC\x96\x96\x94\xF6\x88\xC8\x8D\x7E\x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xDC\x82\xB5\x82\xBD";  // ファイルの末尾以降を読み込みました
constexpr std::string_view DiskFull =
    "\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xAA\x82\xA2\x82\xC1\x82\xCF\x82\xA2\x82\xC5\x82\xB7";  // ディスクがいっぱいです
constexpr std::string_view NotANumber =
    "\x93\xFC\x97\xCD\x92\x6C\x82\xAA\x90\x94\x92\x6C\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1";  // 入力値が数値ではありません
constexpr std::string_view IoErrorOpen =
    "I/O \x83\x47\x83\x89\x81\x5B (";  // "I/O エラー (" then the code and ")"
constexpr std::string_view OutOfMemory =
    "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1";  // メモリが足りません
}  // namespace texts
