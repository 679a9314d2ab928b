// SPDX-License-Identifier: Apache-2.0
// refbase.cpp: intrusive reference counting with sptr and wptr.
//
// An object derives from RefBase and is created with new; the last strong reference
// destroys it, and a weak pointer can then tell that it is gone.
#include <cstdio>

#include "check.h"
#include "refbase/refbase.h"

using ZELT::RefBase;
using ZELT::sptr;
using ZELT::wptr;

namespace {

int g_alive = 0;

class Session : public RefBase {
 public:
  explicit Session(int id) : id_(id) { ++g_alive; }
  ~Session() override { --g_alive; }
  int Id() const { return id_; }

 private:
  int id_;
};

}  // namespace

int main() {
  sptr<Session> first = new Session(7);  // strong count 1
  CHECK(g_alive == 1);
  CHECK(first->GetSptrRefCount() == 1);

  sptr<Session> second = first;  // strong count 2
  CHECK(first->GetSptrRefCount() == 2);

  wptr<Session> weak = first;  // a weak handle: does not keep the object alive
  second = nullptr;
  first = nullptr;  // the last strong reference: Session is destroyed here
  CHECK(g_alive == 0);

  sptr<Session> again = weak.promote();  // empty: the object is gone
  CHECK(again == nullptr);

  // While a strong reference lives, promote() gives another one.
  sptr<Session> live = new Session(8);
  wptr<Session> w = live;
  sptr<Session> promoted = w.promote();
  CHECK(promoted != nullptr && promoted->Id() == 8);
  CHECK(live->GetSptrRefCount() == 2);

  std::printf("refbase: ok\n");
  return example::ExitCode();
}
