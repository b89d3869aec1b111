// The fake platform's state and the platform functions over it.
#include "platform/fake/fake.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fake {

namespace {

// Holds all of the fake platform's state in one struct, so that Reset can restore every default
// with a single assignment.
struct State {
  Object input;
  Object output;
  Object error;
  bool inputClosed = false;
  bool outputClosed = false;
  std::int32_t outputRefusal = 0;
  std::map<std::string, Object> files;
  std::map<std::string, std::int32_t> openFailures;
  std::map<std::string, std::int32_t> readOpenFailures;
  std::map<std::string, platform::FileKind> createKinds;
  std::map<platform::Handle, Object*> handles;
  // File handles start at 3, after the 0, 1 and 2 that the standard streams return. They only
  // grow, so a closed handle is never issued again.
  platform::Handle nextHandle = 3;
  std::vector<std::string> arguments;
  std::string exeName = "pellarn-1";
  std::vector<platform::LocalClockReading> clock;
  std::size_t clockAt = 0;
  // Only a request of at least this many bytes fails. SIZE_MAX lets through every request below
  // SIZE_MAX bytes.
  std::size_t failAllocationsFrom = SIZE_MAX;
};

// A function-local static, built on first use. Both the fake:: setters and the platform::
// functions read and change this one State.
State& S() {
  static State state;
  return state;
}

// Gives nullptr for a handle that was never issued or was already closed. Close, Write and Read
// then return ErrorInvalidHandle, and KindOf returns Unknown.
Object* Find(platform::Handle handle) {
  auto it = S().handles.find(handle);
  return it == S().handles.end() ? nullptr : it->second;
}

}  // namespace

// Object defaults to Disk, so standard input and output are set to Pipe after the reset. Standard
// error keeps Disk.
void Reset() {
  S() = State{};
  S().input.kind = platform::FileKind::Pipe;
  S().output.kind = platform::FileKind::Pipe;
}

Object& StandardInput() { return S().input; }
Object& StandardOutput() { return S().output; }
void CloseStandardInput() { S().inputClosed = true; }
void CloseStandardOutput() { S().outputClosed = true; }
void RefuseStandardOutput(std::int32_t code) { S().outputRefusal = code; }
Object& StandardError() { return S().error; }
std::map<std::string, Object>& Files() { return S().files; }
void FailOpen(const std::string& name, std::int32_t code) { S().openFailures[name] = code; }
void FailOpenForRead(const std::string& name, std::int32_t code) {
  S().readOpenFailures[name] = code;
}
void CreateAs(const std::string& name, platform::FileKind kind) { S().createKinds[name] = kind; }
void SetArguments(std::vector<std::string> arguments) { S().arguments = std::move(arguments); }
void SetExeFileName(std::string name) { S().exeName = std::move(name); }
void ScriptClock(std::vector<platform::LocalClockReading> readings) {
  S().clock = std::move(readings);
  S().clockAt = 0;
}
void FailAllocationsFrom(std::size_t bytes) { S().failAllocationsFrom = bytes; }

}  // namespace fake

namespace platform {

// Ignores argc and argv and always succeeds; the arguments come from SetArguments.
bool Startup(int, char**) { return true; }

// The handle is put back in the map on each call, so a stream that was closed through Close can be
// fetched again.
Handle StandardInput() {
  if (fake::S().inputClosed) return NoHandle;
  fake::S().handles[0] = &fake::S().input;
  return 0;
}

// A nonzero refusal code gives NoHandle here, and StandardOutputRefusal reports the same code.
Handle StandardOutput() {
  if (fake::S().outputClosed || fake::S().outputRefusal != 0) return NoHandle;
  fake::S().handles[1] = &fake::S().output;
  return 1;
}

std::int32_t StandardOutputRefusal() { return fake::S().outputRefusal; }

Handle StandardError() {
  fake::S().handles[2] = &fake::S().error;
  return 2;
}

// A FailOpen entry is returned before anything changes. Otherwise the file is created or emptied
// in place, and its failure settings and closeError survive while its write counters restart.
Handle CreateForWrite(const char* name, std::int32_t& error) {
  auto& s = fake::S();
  if (auto failure = s.openFailures.find(name); failure != s.openFailures.end()) {
    error = failure->second;
    return NoHandle;
  }
  fake::Object& file = s.files[name];
  file.bytes.clear();
  file.writeSizes.clear();
  file.writeAttempts = 0;
  if (auto kind = s.createKinds.find(name); kind != s.createKinds.end()) file.kind = kind->second;
  file.open = true;
  const Handle handle = s.nextHandle++;
  s.handles[handle] = &file;
  return handle;
}

// FailOpen is checked before FailOpenForRead, so a name in both returns the FailOpen code. Opening
// rewinds both the read position and the cycle of readSizes.
Handle OpenForRead(const char* name, std::int32_t& error) {
  auto& s = fake::S();
  if (auto failure = s.openFailures.find(name); failure != s.openFailures.end()) {
    error = failure->second;
    return NoHandle;
  }
  if (auto failure = s.readOpenFailures.find(name); failure != s.readOpenFailures.end()) {
    error = failure->second;
    return NoHandle;
  }
  auto file = s.files.find(name);
  if (file == s.files.end()) {
    error = ErrorFileNotFound;
    return NoHandle;
  }
  file->second.readAt = 0;
  file->second.readCount = 0;
  file->second.open = true;
  const Handle handle = s.nextHandle++;
  s.handles[handle] = &file->second;
  return handle;
}

FileKind KindOf(Handle handle) {
  const fake::Object* object = fake::Find(handle);
  return object == nullptr ? FileKind::Unknown : object->kind;
}

// The handle is erased even when closeError is nonzero. A second Close of the same handle
// therefore gives ErrorInvalidHandle.
std::int32_t Close(Handle handle) {
  fake::Object* object = fake::Find(handle);
  if (object == nullptr) return ErrorInvalidHandle;
  object->open = false;
  fake::S().handles.erase(handle);
  return object->closeError;
}

std::int32_t Write(Handle handle, const std::uint8_t* bytes, std::uint32_t count) {
  fake::Object* object = fake::Find(handle);
  if (object == nullptr) return ErrorInvalidHandle;
  // Every attempt is counted, failed ones included, so failWriteAt = 2 fails only the third write.
  // Neither failure appends bytes or records a size.
  if (object->writeAttempts++ == object->failWriteAt) return object->writeError;
  if (object->bytes.size() + count > object->writeCapacity) return object->writeError;
  object->bytes.append(reinterpret_cast<const char*>(bytes), count);
  object->writeSizes.push_back(count);
  return 0;
}

std::int32_t Read(Handle handle, std::uint8_t* bytes, std::uint32_t capacity,
                  std::uint32_t& received) {
  received = 0;
  fake::Object* object = fake::Find(handle);
  if (object == nullptr) return ErrorInvalidHandle;
  // This check comes before readCount is incremented, so a failed read does not advance the
  // readSizes cycle.
  if (object->readAt >= object->failReadAt) return object->readError;
  // The size is the smallest of the capacity, the cycled size, the bytes left, and the distance to
  // failReadAt. For example, readSizes {1, 3} with capacity 4 gives reads of 1, 3, 1, ... until
  // the bytes run out, and then 0 bytes with code 0.
  std::size_t size = capacity;
  if (!object->readSizes.empty())
    size = std::min<std::size_t>(size,
                                 object->readSizes[object->readCount % object->readSizes.size()]);
  ++object->readCount;
  size = std::min(size, object->bytes.size() - object->readAt);
  if (object->failReadAt != SIZE_MAX) size = std::min(size, object->failReadAt - object->readAt);
  std::memcpy(bytes, object->bytes.data() + object->readAt, size);
  object->readAt += size;
  received = static_cast<std::uint32_t>(size);
  return 0;
}

void* Allocate(std::size_t bytes) {
  if (bytes >= fake::S().failAllocationsFrom) return nullptr;
  return std::malloc(bytes);
}

void Release(void* block) { std::free(block); }

LocalClockReading ReadLocalClock() {
  auto& s = fake::S();
  if (s.clock.empty()) return LocalClockReading{2026, 12, 11, 12, 34, 56, 789};
  // clockAt is clamped to the last index, so once the script runs out its final reading repeats.
  const LocalClockReading reading = s.clock[std::min(s.clockAt, s.clock.size() - 1)];
  ++s.clockAt;
  return reading;
}

int ArgumentCount() { return static_cast<int>(fake::S().arguments.size()); }
// The index is not checked and must be below ArgumentCount.
std::string_view Argument(int index) {
  return fake::S().arguments[static_cast<std::size_t>(index)];
}
std::string_view ExeFileName() { return fake::S().exeName; }
std::uintptr_t ImageBase() { return fake::FakeImageBase; }

// Throws instead of returning, which keeps the [[noreturn]] promise and lets a test catch the exit
// code.
void ExitProcess(int code) { throw fake::ProcessExit{code}; }

}  // namespace platform
