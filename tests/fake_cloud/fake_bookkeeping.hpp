#pragma once
// The bookkeeping API of the cloud ("/v1/bookkeeping/..."), as it travels in
// the REST-over-RPC envelope of the database function bk_http: a small set
// of books per company (accounts, contacts, products, quotes, invoices,
// credit notes, bills, payments and batch payments, bank statement and book
// lines, the lock date) that applies the rules a real server would: totals
// from lines with VAT rounded per line in integer cents, revisions checked
// against If-Match with the current record sent back, and nothing dated on
// or before the lock date created, changed or deleted.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace novra::testing {

class FakeCloud;

// The answer {status, body} to one envelope {p_method, p_path, p_query,
// p_body, p_if_match, p_org}; `today` ("YYYY-MM-DD") dates the seeded books.
class FakeBookkeeping {
 public:
  explicit FakeBookkeeping(std::string today);
  ~FakeBookkeeping();
  FakeBookkeeping(const FakeBookkeeping&) = delete;
  FakeBookkeeping& operator=(const FakeBookkeeping&) = delete;

  nlohmann::json handle(const nlohmann::json& envelope);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Makes `cloud` answer bk_http from one FakeBookkeeping dated today (UTC).
void serve_bookkeeping(FakeCloud& cloud);

}  // namespace novra::testing
