#pragma once
// Ends a shell's run with 9 once a bound has passed, so that a page that
// never answers still ends the test. The timer goes with the object: one
// left on the main loop would end a later test of the same program, through
// a shell that is gone by then.
#include <glib.h>

#include <chrono>

#include "shell/gtk_shell.hpp"

namespace novra::shell::testing {

class Deadline {
 public:
  Deadline(GtkShell& shell, std::chrono::seconds limit) : shell_(shell) {
    source_ = g_timeout_add_seconds(static_cast<guint>(limit.count()), [](gpointer p) -> gboolean {
      auto* self = static_cast<Deadline*>(p);
      self->source_ = 0;
      self->shell_.exit(9);
      return G_SOURCE_REMOVE;
    }, this);
  }
  ~Deadline() {
    if (source_ != 0) g_source_remove(source_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  GtkShell& shell_;
  unsigned source_ = 0;
};

}  // namespace novra::shell::testing
