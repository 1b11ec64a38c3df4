#pragma once
// For tests only: one log installed on first use for the rest of the test
// program, which the program itself never has (start-up owns its log).
#include "novra-log/logging.hpp"

namespace novra::log {

inline Log& test_log() {
  static Log log;
  static LogInstall installed(log);
  return log;
}
inline void logging_init() { (void)test_log(); }
inline LogRing& log_ring() { return test_log().ring(); }

}  // namespace novra::log
