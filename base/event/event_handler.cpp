// SPDX-License-Identifier: Apache-2.0
#include "event/event_handler.h"

#include "event/event_reactor.h"

namespace ZELT {
namespace Utils {

// Keeps one descriptor's wanted events, hands each change to the reactor at once, and runs the
// matching callbacks on delivery.
EventHandler::EventHandler(int fd, EventReactor* reactor)
    : fd_(fd), events_(EVENT_NONE), reactor_(reactor) {}

void EventHandler::EnableRead() {
  events_ |= EVENT_READ;
  Update();
}

void EventHandler::EnableWrite() {
  events_ |= EVENT_WRITE;
  Update();
}

void EventHandler::DisableWrite() {
  // Clears only the write bit: 3 becomes 1 and reading continues, while 2 becomes 0, which
  // unregisters the descriptor.
  events_ &= ~EVENT_WRITE;
  Update();
}

void EventHandler::DisableAll() {
  events_ = EVENT_NONE;
  Update();
}

void EventHandler::Update() {
  if (reactor_ != nullptr) {
    reactor_->UpdateEventHandler(this);
  }
}

void EventHandler::HandleEvents(uint32_t events) {
  if ((events & EVENT_CLOSE) != 0 && closeCallback_) {
    // No callback may destroy this handler, since that would destroy the std::function still
    // running.
    closeCallback_();
  }
  if ((events & EVENT_ERROR) != 0 && errorCallback_) {
    errorCallback_();
  }
  if ((events & EVENT_READ) != 0 && readCallback_) {
    readCallback_();
  }
  if ((events & EVENT_WRITE) != 0 && writeCallback_) {
    writeCallback_();
  }
}

}  // namespace Utils
}  // namespace ZELT
