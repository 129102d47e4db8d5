// The single-instance guard on POSIX: flock on "instance.lock" in the data folder, and the
// named pipe "instance.fifo" beside it, which the running client keeps open for reading and
// writing (so it never sees an end of file) and reads on a thread of its own, blocked until a
// later start writes one byte.
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/error_text.hpp"

namespace korvalen::platform {
namespace {

constexpr const char* kLockFile = "instance.lock";
constexpr const char* kPipeFile = "instance.fifo";
constexpr char kShow = 's';
constexpr char kStop = 0;

// The pipe, made anew when its name holds anything else (a file a copy of the folder left).
int open_pipe(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && !S_ISFIFO(info.st_mode)) unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return -1;
  return open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

struct SingleInstance::State {
  int lock = -1;
  int pipe = -1;
  std::thread reader;
  std::mutex show_lock;
  std::function<void()> show;

  ~State() {
    if (reader.joinable()) {
      const char stop = kStop;
      if (write(pipe, &stop, 1) == 1) {
        reader.join();
      } else {
        reader.detach();
      }
    }
    if (pipe >= 0) close(pipe);
    if (lock >= 0) close(lock);
  }

  void read_requests() {
    for (;;) {
      char byte = 0;
      const ssize_t n = read(pipe, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || byte == kStop) return;
      std::function<void()> call;
      {
        const std::lock_guard guard(show_lock);
        call = show;
      }
      if (call) call();
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

void SingleInstance::on_show_request(std::function<void()> show) {
  {
    const std::lock_guard guard(state_->show_lock);
    state_->show = std::move(show);
  }
  if (state_->reader.joinable() || state_->pipe < 0) return;
  try {
    state_->reader = std::thread([state = state_.get()] { state->read_requests(); });
  } catch (const std::system_error&) {
    // Without the thread a later start still ends; only the window stays where it is.
  }
}

std::expected<std::optional<SingleInstance>, std::string> claim_single_instance(
    std::string_view, const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  auto state = std::make_unique<SingleInstance::State>();
  state->lock = open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (state->lock < 0) return std::unexpected(errno_text(errno));
  while (flock(state->lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<SingleInstance>();
    if (errno != EINTR) return std::unexpected(errno_text(errno));
  }
  // Without the pipe the guard still holds; a later start then only ends.
  state->pipe = open_pipe(folder / kPipeFile);
  return std::optional<SingleInstance>(SingleInstance(std::move(state)));
}

bool show_running_instance(const std::filesystem::path& folder, std::string_view) {
  // Non-blocking: without a reader the open fails at once (the running client is still starting
  // and shows its window anyway).
  const int pipe =
      open((folder / kPipeFile).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (pipe < 0) return false;
  struct stat info {};
  if (fstat(pipe, &info) != 0 || !S_ISFIFO(info.st_mode)) {
    close(pipe);
    return false;
  }
  // A client that ends between the open and the write would send this thread SIGPIPE: it is held
  // back, and taken away unseen when it came.
  sigset_t broken_pipe, kept;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, &kept);
  const char show = kShow;
  const bool sent = write(pipe, &show, 1) == 1;
  if (!sent && errno == EPIPE) {
    const timespec now{};
    sigtimedwait(&broken_pipe, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  close(pipe);
  return sent;
}

void show_notice(std::string_view title, std::string_view text) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
               static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

}  // namespace korvalen::platform
