// SPDX-License-Identifier: Apache-2.0
/// \file event_handler.h
///
/// The event loop's building blocks: the event bits and result codes shared by the whole event
/// family, and EventHandler, which binds one file descriptor to the events it wants and to the
/// callbacks that run when they come.
///
///     Utils::EventHandler handler(pipeReadFd, &reactor);
///     handler.SetReadCallback([] { DrainPipe(); });
///     handler.EnableRead();      // the reactor's loop thread now calls DrainPipe when readable
///     ...
///     handler.DisableAll();      // unregistered; keep the handler alive until the loop is done
///
/// A handler does not own its descriptor and never closes it. The demultiplexer keeps a plain
/// pointer to a registered handler: its owner keeps it alive until it is unregistered and no
/// wait that may have returned it is still dispatching.
#ifndef ZELT_BASE_EVENT_EVENT_HANDLER_H
#define ZELT_BASE_EVENT_EVENT_HANDLER_H

#include <cstdint>
#include <functional>

#include "zelt_export.h"

namespace ZELT {
namespace Utils {

///@{
/// Event bits. A handler's wanted set only ever holds EVENT_READ and EVENT_WRITE; EVENT_CLOSE
/// and EVENT_ERROR are only delivered.
constexpr uint32_t EVENT_NONE = 0;
constexpr uint32_t EVENT_READ = 1;
constexpr uint32_t EVENT_WRITE = 2;
constexpr uint32_t EVENT_CLOSE = 4;
constexpr uint32_t EVENT_ERROR = 8;
///@}

///@{
/// Result codes of the event family: success, or 65536 plus a POSIX error number.
constexpr uint32_t EVENT_OK = 0;
constexpr uint32_t EVENT_ERR_BADF = 65536 + 9;      ///< the epoll instance cannot be created
constexpr uint32_t EVENT_ERR_FAILED = 65536 + 11;   ///< a system call failed, or a conflict
constexpr uint32_t EVENT_ERR_INVALID = 65536 + 22;  ///< a null handler, or an object not ready
///@}

class EventReactor;

/// One file descriptor, the events wanted on it and the callbacks that run when they come.
class ZELT_EXPORT EventHandler {
 public:
  /// A callback of one event kind.
  using Callback = std::function<void()>;

  /// Watches `fd` (not owned) through `reactor`, which may be null (then nothing registers).
  EventHandler(int fd, EventReactor* reactor);

  ///@{
  /// Each adds or removes wanted events and then calls Update().
  void EnableRead();
  void EnableWrite();
  void DisableWrite();
  void DisableAll();  ///< wants nothing: the reactor unregisters the descriptor
  ///@}

  /// Tells the reactor about the current wanted set; its result is not passed back.
  void Update();

  /// Runs the callbacks of the delivered bits, in the order close, error, read, write.
  void HandleEvents(uint32_t events);

  /// The descriptor watched.
  int GetHandle() const { return fd_; }
  /// The wanted set: EVENT_READ and EVENT_WRITE bits.
  uint32_t GetEvents() const { return events_; }
  /// The reactor the handler registers with (null for none).
  EventReactor* GetEventReactor() const { return reactor_; }

  ///@{
  /// Sets the callback run on the loop thread for that event; an empty one runs nothing.
  void SetReadCallback(const Callback& callback) { readCallback_ = callback; }
  void SetWriteCallback(const Callback& callback) { writeCallback_ = callback; }
  void SetCloseCallback(const Callback& callback) { closeCallback_ = callback; }
  void SetErrorCallback(const Callback& callback) { errorCallback_ = callback; }
  ///@}

 private:
  int fd_;
  uint32_t events_;
  EventReactor* reactor_;
  Callback readCallback_;
  Callback writeCallback_;
  Callback closeCallback_;
  Callback errorCallback_;
};

}  // namespace Utils
}  // namespace ZELT

#endif  // ZELT_BASE_EVENT_EVENT_HANDLER_H
