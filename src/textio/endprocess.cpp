// The end of the process, normal (EndProcess) or by a failure report
// (failure.hpp): the console's bytes written out, the report's lines
// (composed by failure.cpp) written, the pending code cleared, the exit.
#include "textio/failure.hpp"
#include "textio/textchannel.hpp"

void EndProcess(int exitCode) {
  CloseChannel(ConsoleIn);
  if (ConsoleOut.mode != ChannelMode::Closed) {
    PendingIoError = 0;
    CloseChannel(ConsoleOut);
    if (PendingIoError != 0 && exitCode == 0) exitCode = 1;
  }
  platform::ExitProcess(exitCode);
}

void FailureReport(std::string_view className, std::string_view message, const void* place) {
  // What the program printed before the failure stands before the report.
  // A failure of this write-out has nowhere left to be reported either.
  if (ConsoleOut.mode == ChannelMode::Writing) WriteOutBuffer(ConsoleOut);

  const auto offset =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(place) - platform::ImageBase());
  const ReportText report = ComposeReport(className, message, platform::ExeFileName(), offset);

  // Straight to standard output, past ConsoleOut's buffer; a failure here
  // has nowhere left to be reported. A standard output refused because
  // another run writes its file leaves standard error, lest the run end
  // without a word.
  platform::Handle out = platform::StandardOutput();
  if (out == platform::NoHandle && platform::StandardOutputRefusal() != 0)
    out = platform::StandardError();
  if (out != platform::NoHandle)
    platform::Write(out, reinterpret_cast<const std::uint8_t*>(report.bytes),
                    static_cast<std::uint32_t>(report.length));
  PendingIoError = 0;
  EndProcess(1);
}

void ReportIoFailure(std::int32_t code, const void* place) {
  ReportText general;
  FailureReport(texts::EInOutError, IoFailureMessage(code, general), place);
}

void ReportOutOfMemory(const void* place) {
  FailureReport(texts::EOutOfMemory, texts::OutOfMemory, place);
}

void FailPendingIo() {
  const std::int32_t code = PendingIoError;
  PendingIoError = 0;
  ReportIoFailure(code, __builtin_return_address(0));
}

void FailOutOfMemory() { ReportOutOfMemory(__builtin_return_address(0)); }
