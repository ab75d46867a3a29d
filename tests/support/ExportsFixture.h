// Exports tests: the process's arbiter keeps its mutex for the life of the
// process, so it is made before the ledger of a test starts counting.
#pragma once

#include "exports/ConnectionArbitor.h"

template <typename Fixture>
class WithArbiter : public Fixture {
 protected:
  void SetUp() override {
    ConnectionArbitor::GetInstance();
    Fixture::SetUp();
  }
};
