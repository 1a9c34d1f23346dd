// run_program() for Windows: CreateProcess with pipes, no fork or exec.
#include "tests/support/run_program.hpp"

#include "common/windows_api.hpp"

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted
// when it holds a blank or a quote, backslashes doubled before a quote.
std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

void read_all(HANDLE pipe, std::string* sink) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
    sink->append(buffer, got);
}

// A pipe whose write end the child inherits.
void make_pipe(HANDLE* read_end, HANDLE* write_end) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(read_end, write_end, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

std::string program_path(const std::string& name) {
  return std::string(SEQBENCH_BIN_DIR) + "/" + name + ".exe";
}

ProgramResult run_program(const std::string& name,
                          const std::vector<std::string>& args,
                          const RunOptions& options) {
  if (options.address_space != 0)
    throw std::runtime_error("Windows has no address-space limit");
  const std::string path = program_path(name);
  std::string command_line = quote_argument(path);
  for (const std::string& a : args) command_line += " " + quote_argument(a);

  HANDLE out_read, out_write, err_read, err_write;
  make_pipe(&out_read, &out_write);
  make_pipe(&err_read, &err_write);
  // What the program gets as its standard output. Windows has no full device
  // and no SIGPIPE: a pipe whose reader is gone fails every write either way.
  HANDLE program_out = out_write;
  HANDLE gone_read = nullptr, gone_write = nullptr;
  switch (options.stdout_to) {
    case Stdout::captured:
      break;
    case Stdout::full_device:
      throw std::runtime_error("Windows has no full device");
    case Stdout::short_file:
    case Stdout::short_file_sigxfsz_default:
      throw std::runtime_error("Windows has no file-size limit");
    case Stdout::closed:
      program_out = nullptr;
      break;
    case Stdout::gone_reader:
    case Stdout::gone_reader_sigpipe_ignored:
      make_pipe(&gone_read, &gone_write);
      CloseHandle(gone_read);
      program_out = gone_write;
      break;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE null_in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = program_out;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process = {};
  // The programs read no environment; the child inherits this one, which on
  // Windows also holds what the system itself needs to start a process, with
  // the options' entries added.
  std::string environment;
  if (!options.environment.empty()) {
    char* inherited = GetEnvironmentStringsA();
    for (const char* entry = inherited; *entry != '\0'; entry += std::strlen(entry) + 1)
      environment.append(entry, std::strlen(entry) + 1);
    FreeEnvironmentStringsA(inherited);
    for (const std::string& entry : options.environment) environment.append(entry + '\0');
    environment += '\0';
  }
  // Under Wine on a loaded machine a start now and then fails for a moment
  // (seen in CI, about once in thousands of starts): tried five times.
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(100);
    started = CreateProcessA(path.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0,
                             environment.empty() ? nullptr : &environment[0], nullptr,
                             &startup, &process);
    if (!started) start_error = GetLastError();
  }
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(null_in);
  if (gone_write != nullptr) CloseHandle(gone_write);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    throw std::runtime_error("CreateProcess failed for " + path + ", error " +
                             std::to_string(start_error));
  }

  // Both pipes are drained at once, so that a child that fills one while the
  // other is read cannot stall.
  ProgramResult result;
  std::thread err_reader(read_all, err_read, &result.err);
  read_all(out_read, &result.out);
  err_reader.join();
  CloseHandle(out_read);
  CloseHandle(err_read);

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // An unhandled exception ends a process with its exception code, an
  // NTSTATUS of error severity (0xC0000000 and up): that is the counterpart
  // of a signal.
  if (code >= 0xC0000000u) {
    result.term_signal = static_cast<int>(code);
  } else {
    result.status = static_cast<int>(code);
  }
  return result;
}
