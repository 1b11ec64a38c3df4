/*
 * Answers the bookkeeping API from memory, so tests can drive quotes, invoices, credit notes,
 * batch payments and reconciliation without a real service. A request arrives as a JSON envelope;
 * handle unpacks it, finds or seeds the company's books under one mutex and passes them to route,
 * which sends each area to its handler. Handlers check a request first and change the books last,
 * so a refusal leaves the stored records as they were. Money is summed in whole cents, and dates
 * are fixed-width text that compares correctly as strings. Nothing is written to disk, so the
 * books last only as long as the object.
 */
#include "tests/fake_cloud/fake_bookkeeping.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tests/fake_cloud/fake_cloud.hpp"

namespace novra::testing {

using json = nlohmann::json;

namespace {

constexpr std::string_view kPrefix = "/v1/bookkeeping";

// The status travels inside the returned JSON next to the body, because the outer call reports 200
// even for a refusal.
json reply(int status, json body) { return {{"status", status}, {"body", std::move(body)}}; }

// An empty message is left out of the error object altogether, while fields is present even when
// it is an empty object.
json refusal(int status, std::string_view code, std::string_view message, json fields = json::object()) {
  json error = {{"code", code}, {"fields", std::move(fields)}};
  if (!message.empty()) error["message"] = message;
  return reply(status, {{"error", std::move(error)}});
}

// When a field is named, the same message is repeated under that key in fields, so a client can
// show it beside the input; with no field, fields stays empty.
json invalid(std::string_view message, std::string_view field = "") {
  json fields = json::object();
  if (!field.empty()) fields[std::string(field)] = message;
  return refusal(400, "validation", message, std::move(fields));
}

json not_found() { return refusal(404, "not_found", ""); }

// A revision conflict: the client's If-Match is not the record's revision.
json conflict(const json& current) {
  // The current record goes beside error in the body, not inside it, so the client can reload from
  // the answer without a second request.
  json r = refusal(409, "conflict", "");
  r["body"]["current"] = current;
  return r;
}

// A missing key, a value of another type and an object that is no object all read as "", so
// callers treat absent and empty text alike. The contains test has to come first, because indexing
// a const json with a missing key is undefined.
std::string text_of(const json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

// Only JSON integers count: 1250 gives 1250, while 12.5, 1250.0 and "1250" give nothing. Fractions
// of a cent are therefore refused at the door and not rounded away.
std::optional<std::int64_t> cents_of(const json& o, const char* key) {
  if (!o.is_object() || !o.contains(key) || !o[key].is_number_integer()) return std::nullopt;
  return o[key].get<std::int64_t>();
}

// Callers pick a fallback that suits their purpose: check_lines passes 0 or -1 so that a missing
// number fails its range test, while other callers pass a usable default.
double number_of(const json& o, const char* key, double fallback) {
  return o.is_object() && o.contains(key) && o[key].is_number() ? o[key].get<double>() : fallback;
}

bool is_currency(const std::string& c) { return c == "TTD" || c == "USD"; }

// Tests the shape yyyy-mm-dd, digits and dashes, not the calendar. That fixed width is what lets
// the rest of the code order dates with plain string comparison and cut them up by position.
bool is_date(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

// Folds only A to Z, whatever the locale, and leaves other bytes alone, so UTF-8 text passes
// through intact. Used for comparing codes and contact names, not for storing them.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// For the decimal amounts shown in answers, such as 112500 becoming 1125.0. Sums and comparisons
// stay in integer cents, so floating-point error does not build up.
double units(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// The money of lines: net rounded to the cent per line, VAT rounded per
// line, the totals their sums.
struct Totals {
  std::int64_t net = 0;
  std::int64_t tax = 0;
};

// Returns the first problem found, counting lines from one as a user would, or nothing when the
// lines are good. It must pass before totals_of and clean_lines see client lines, since both
// dereference the price without testing it.
std::optional<std::string> check_lines(const json& lines) {
  if (!lines.is_array() || lines.empty()) return "Add at least one line.";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json& l = lines[i];
    std::string n = std::to_string(i + 1);
    if (text_of(l, "description").empty()) return "Line " + n + " needs a description.";
    if (number_of(l, "quantity", 0) <= 0) return "Line " + n + " needs a quantity above zero.";
    auto unit = cents_of(l, "unitCents");
    if (!unit || *unit < 0) return "Line " + n + " needs a price.";
    // The fallback of -1 makes a missing or non-numeric rate fail the range test, so a zero-rated
    // line has to say 0 explicitly.
    double rate = number_of(l, "taxRate", -1);
    if (rate < 0 || rate > 100) return "Line " + n + " has a VAT rate outside 0 to 100.";
  }
  return std::nullopt;
}

// Expects lines that check_lines has accepted, or seeded ones: a line without an integer unitCents
// would dereference an empty optional.
Totals totals_of(const json& lines) {
  Totals t;
  for (const json& l : lines) {
    // llround rounds halves away from zero. A quantity of 1.5 at 333 cents is 499.5, so net
    // becomes 500; VAT at 12.5 is then taken on the rounded 500, giving 62.5 and so 63, for a line
    // total of 563.
    auto net = static_cast<std::int64_t>(std::llround(number_of(l, "quantity", 0) * static_cast<double>(*cents_of(l, "unitCents"))));
    auto tax = static_cast<std::int64_t>(std::llround(static_cast<double>(net) * number_of(l, "taxRate", 0) / 100.0));
    t.net += net;
    t.tax += tax;
  }
  return t;
}

// Rebuilds each line from the known keys, so extra keys sent by a client are not stored, and a
// missing product becomes "". Needs checked lines, as totals_of does.
json clean_lines(const json& lines) {
  json out = json::array();
  for (const json& l : lines)
    out.push_back({{"product", text_of(l, "product")}, {"description", text_of(l, "description")},
                   {"quantity", number_of(l, "quantity", 1)}, {"unitCents", *cents_of(l, "unitCents")},
                   {"taxRate", number_of(l, "taxRate", 0)}});
  return out;
}

// The date must already have the yyyy-mm-dd shape, because std::stoi throws on text that does not
// start with a number.
std::string add_days(const std::string& date, int days) {
  std::tm tm{};
  tm.tm_year = std::stoi(date.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(date.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(date.substr(8, 2)) + days;
  // timegm accepts a day beyond the month's end and carries it over, reading the fields as UTC so
  // no daylight-saving shift can move the day. For 2026-01-31 plus 30, January 61 becomes
  // 2026-03-02.
  std::time_t t = timegm(&tm);
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string today_utc() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// One company's books. Records are JSON as the API answers them, kept in
// the order they were made.
struct Books {
  std::vector<json> accounts, contacts, products, quotes, invoices, credit_notes, bills, payments, batches, journals;
  // Amounts are signed: money in is positive, money out negative. The statement list is the bank's
  // side and book is the company's own side; reconciliation returns the two next to each other.
  std::vector<json> statement, book;  // bank lines: {id, account, date, description, amountCents, reconciled}
  std::map<std::string, std::int64_t> statement_opening, book_opening;  // by account
  std::string lock_date;
  // The lock is not a JSON record, so it keeps its own revision here and the PUT route compares it
  // by hand.
  std::int64_t lock_revision = 1;
  // One counter serves every prefix, so ids run on across kinds, for example quote-1, then inv-2.
  // A generated inv id comes after its quote's id, and a generated bk id after its batch and
  // payment ids, so neither repeats the seeded inv-1, bk-1 or bk-2.
  std::uint64_t next = 1;

  std::string id(std::string_view prefix) { return fmt::format("{}-{}", prefix, next++); }

  // The pointer leads into the vector itself, so writing through it changes the stored record. It
  // stops being valid once that same list grows or shrinks; adding to a different list does no
  // harm.
  static json* find(std::vector<json>& list, const std::string& id) {
    for (json& r : list)
      if (r["id"] == id) return &r;
    return nullptr;
  }

  // Why a record dated `date` cannot be written, or nothing.
  std::optional<json> locked(const std::string& date) const {
    // The lock day itself is closed: with a lock of 2026-03-31, a record dated 2026-03-31 is
    // refused and one dated 2026-04-01 passes. An empty lock date means nothing is locked.
    if (lock_date.empty() || date.empty() || date > lock_date) return std::nullopt;
    return invalid(fmt::format("The books are locked up to {}: nothing dated on or before it can be created, changed or deleted.",
                               lock_date),
                   "date");
  }
};

// Net, VAT and total are derived from the lines here, so they cannot disagree with them. The
// balance starts at the full total, and the revision at 1 so that stale and bump can work on the
// record.
json invoice_record(std::string id, std::string number, std::string contact, std::string currency, std::string date,
                    std::string due, std::string status, json lines) {
  Totals t = totals_of(lines);
  return {{"id", std::move(id)}, {"number", std::move(number)}, {"contact", std::move(contact)},
          {"currency", std::move(currency)}, {"date", std::move(date)}, {"dueDate", std::move(due)},
          {"status", std::move(status)}, {"lines", std::move(lines)}, {"netCents", t.net}, {"taxCents", t.tax},
          {"totalCents", t.net + t.tax}, {"total", units(t.net + t.tax)}, {"balanceCents", t.net + t.tax},
          {"publicUrl", ""}, {"revision", 1}};
}

// A bill carries only its gross amount, with no lines or VAT split, and starts as approved, the
// one status batch will pay. It has no revision, so it must not be passed to stale or bump.
json bill_record(std::string id, std::string contact, std::string number, std::string date, std::string currency,
                 std::int64_t cents) {
  return {{"id", std::move(id)}, {"contact", std::move(contact)}, {"number", std::move(number)}, {"date", std::move(date)},
          {"currency", std::move(currency)}, {"totalCents", cents}, {"total", units(cents)}, {"dueCents", cents},
          {"status", "approved"}};
}

json bank_line(std::string id, std::string account, std::string date, std::string description, std::int64_t cents,
               bool reconciled) {
  return {{"id", std::move(id)}, {"account", std::move(account)}, {"date", std::move(date)},
          {"description", std::move(description)}, {"amountCents", cents}, {"reconciled", reconciled}};
}

// Each company starts from this same set, dated on the given day, with fixed ids that tests can
// name directly. Suppliers and bills exist in both currencies, so a mixed-currency batch can be
// tried.
Books seeded(const std::string& today) {
  Books b;
  b.accounts = {
      {{"id", "acc-bank-ttd"}, {"code", "1010"}, {"name", "Bank — Republic TTD"}, {"type", "bank"}, {"currency", "TTD"}, {"balance", 0}},
      {{"id", "acc-bank-usd"}, {"code", "1020"}, {"name", "Bank — Republic USD"}, {"type", "bank"}, {"currency", "USD"}, {"balance", 0}},
      {{"id", "acc-receivable"}, {"code", "1200"}, {"name", "Accounts receivable"}, {"type", "asset"}, {"currency", "TTD"}, {"balance", 0}},
      {{"id", "acc-payable"}, {"code", "2000"}, {"name", "Accounts payable"}, {"type", "liability"}, {"currency", "TTD"}, {"balance", 0}},
      {{"id", "acc-vat"}, {"code", "2200"}, {"name", "VAT"}, {"type", "liability"}, {"currency", "TTD"}, {"balance", 0}},
      {{"id", "acc-sales"}, {"code", "4000"}, {"name", "Sales"}, {"type", "income"}, {"currency", "TTD"}, {"balance", 0}},
  };
  b.contacts = {
      {{"id", "c-coral"}, {"name", "Coral Films"}, {"kind", "customer"}, {"currency", "TTD"}},
      {{"id", "c-lumen"}, {"name", "Lumen Ltd"}, {"kind", "customer"}, {"currency", "USD"}},
      {{"id", "c-render"}, {"name", "Island Render Farm"}, {"kind", "supplier"}, {"currency", "TTD"}},
      {{"id", "c-pixel"}, {"name", "Pixel Supply Co"}, {"kind", "supplier"}, {"currency", "TTD"}},
      {{"id", "c-north"}, {"name", "Northwind Audio"}, {"kind", "supplier"}, {"currency", "USD"}},
  };
  // One line of 400000 cents at 12.5 per cent gives 50000 VAT, so the total and the opening
  // balance are both 450000.
  b.invoices.push_back(invoice_record("inv-1", "INV-0001", "Coral Films", "TTD", today, add_days(today, 30), "sent",
                                      json::array({{{"product", ""}, {"description", "Title sequence"}, {"quantity", 1},
                                                    {"unitCents", 400000}, {"taxRate", 12.5}}})));
  // Two bills share a supplier, so paying both shows how a batch groups them: 225000 and 56250
  // make one remittance of 281250.
  b.bills = {
      bill_record("bill-1", "Island Render Farm", "IRF-101", today, "TTD", 225000),
      bill_record("bill-2", "Island Render Farm", "IRF-102", today, "TTD", 56250),
      bill_record("bill-3", "Pixel Supply Co", "PS-9", today, "TTD", 112500),
      bill_record("bill-4", "Northwind Audio", "NA-3", today, "USD", 40000),
  };
  // Both sides of the TTD account open at the same 1000000, so any difference comes from the lines
  // below. The USD account has no entry and therefore opens at zero.
  b.statement_opening["acc-bank-ttd"] = 1000000;
  b.book_opening["acc-bank-ttd"] = 1000000;
  b.statement = {
      bank_line("st-1", "acc-bank-ttd", today, "Deposit Coral Films", 250000, true),
      bank_line("st-2", "acc-bank-ttd", today, "Bank fee", -2500, false),
  };
  // The deposit matches on both sides, but the bank fee is only on the statement and the cheque
  // only in the book. The statement thus closes at 1247500 and the book at 1220000, which leaves
  // real work for a reconciliation.
  b.book = {
      bank_line("bk-1", "acc-bank-ttd", today, "Receipt Coral Films", 250000, true),
      bank_line("bk-2", "acc-bank-ttd", today, "Cheque 0042 Pixel Supply Co", -30000, false),
  };
  return b;
}

struct Request {
  std::string method;
  std::vector<std::string> parts;  // path segments after the prefix
  json query;
  json body;
  // Empty when the client sent none; the write then goes ahead whatever the record's revision.
  std::optional<std::int64_t> if_match;
};

// A record's revision against the request's If-Match: nothing when they agree
// (or no If-Match was sent), else the conflict answer.
std::optional<json> stale(const Request& r, const json& record) {
  // The record must hold an integer revision, as products, quotes and invoices do; get throws on
  // one without it.
  if (!r.if_match || *r.if_match == record["revision"].get<std::int64_t>()) return std::nullopt;
  return conflict(record);
}

// Call this once every check has passed, since a raised revision makes other clients' If-Match
// values out of date.
void bump(json& record) { record["revision"] = record["revision"].get<std::int64_t>() + 1; }

}  // namespace

// The handlers take no lock themselves: they rely on handle holding the mutex for the whole
// request, and on getting a reference to one company's books only. Locking again inside one would
// deadlock, as std::mutex is not recursive.
struct FakeBookkeeping::State {
  std::mutex mutex;  // guards books
  std::string today;
  std::map<std::string, Books> books;  // by company

  json route(Books& b, const Request& r);
  json products(Books& b, const Request& r);
  json quotes(Books& b, const Request& r);
  json invoices(Books& b, const Request& r);
  json credit_notes(Books& b, const Request& r);
  json batch(Books& b, const Request& r);
  json reconciliation(Books& b, const Request& r);
};

FakeBookkeeping::FakeBookkeeping(std::string today) : state_(std::make_unique<State>()) { state_->today = std::move(today); }
// Defined here and not in the header because unique_ptr needs the complete State type to delete
// it.
FakeBookkeeping::~FakeBookkeeping() = default;

json FakeBookkeeping::handle(const json& envelope) {
  Request r;
  r.method = text_of(envelope, "p_method");
  std::string path = text_of(envelope, "p_path");
  if (!path.starts_with(kPrefix)) return not_found();
  std::string_view rest = std::string_view(path).substr(kPrefix.size());
  // Splits the rest of the path on slashes and drops empty segments, so a doubled or trailing
  // slash changes nothing. "/quotes/quote-1/send" becomes quotes, quote-1 and send.
  while (!rest.empty()) {
    if (rest.front() == '/') rest.remove_prefix(1);
    std::size_t slash = rest.find('/');
    if (!rest.substr(0, slash).empty()) r.parts.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    // Leaves the slash at the front for the next round to strip, so the text gets shorter each
    // time and the loop ends.
    rest.remove_prefix(slash);
  }
  // A missing or non-object query or body becomes an empty object, so handlers can call value and
  // contains on it without json throwing a type error.
  r.query = envelope.contains("p_query") && envelope["p_query"].is_object() ? envelope["p_query"] : json::object();
  r.body = envelope.contains("p_body") && envelope["p_body"].is_object() ? envelope["p_body"] : json::object();
  if (std::string m = text_of(envelope, "p_if_match"); !m.empty()) {
    // stoll throws both for text that is no number and for one too large; either is answered as a
    // 400 before any books are opened or seeded.
    try {
      r.if_match = std::stoll(m);
    } catch (const std::exception&) {
      return invalid("If-Match is a revision number.");
    }
  }
  std::lock_guard lock(state_->mutex);
  // The first request for a company creates and seeds its books; later ones find them as they were
  // left. Companies share no records, and std::map keeps the reference steady while others are
  // added.
  auto [it, fresh] = state_->books.try_emplace(text_of(envelope, "p_org"));
  if (fresh) it->second = seeded(state_->today);
  return state_->route(it->second, r);
}

// Simple lists and the lock are answered here, while areas with their own rules go to a handler
// that also judges the method. A simple area called with another method or depth falls through to
// the 404 at the end.
json FakeBookkeeping::State::route(Books& b, const Request& r) {
  if (r.parts.empty()) return not_found();
  const std::string& area = r.parts[0];
  std::size_t n = r.parts.size();
  auto list = [](const std::vector<json>& v) { return json(v); };
  if (area == "accounts" && n == 1 && r.method == "GET") return reply(200, {{"accounts", list(b.accounts)}});
  if (area == "contacts" && n == 1 && r.method == "GET") return reply(200, {{"contacts", list(b.contacts)}});
  if (area == "products") return products(b, r);
  if (area == "quotes") return quotes(b, r);
  if (area == "invoices") return invoices(b, r);
  if (area == "credit-notes") return credit_notes(b, r);
  if (area == "batch-payments") return batch(b, r);
  if (area == "reconciliation" && n == 1 && r.method == "GET") return reconciliation(b, r);
  if (area == "bills" && n == 1 && r.method == "GET") {
    // No status lists every bill; a status that no bill has gives an empty list, not an error.
    std::string status = text_of(r.query, "status");
    json out = json::array();
    for (const json& bill : b.bills)
      if (status.empty() || bill["status"] == status) out.push_back(bill);
    return reply(200, {{"bills", out}});
  }
  if (area == "payments" && n == 1 && r.method == "GET") return reply(200, {{"payments", list(b.payments)}});
  if (area == "vat" && n == 2 && r.parts[1] == "lines" && r.method == "GET") {
    std::string period = text_of(r.query, "period");
    json out = json::array();
    for (const json& inv : b.invoices) {
      // The period is matched as a prefix of the date, so 2026-03 picks a month and 2026 a year,
      // while an absent period takes every date. Drafts are left out because they are not yet
      // sales.
      if (!text_of(inv, "date").starts_with(period) || inv["status"] == "draft") continue;
      for (const json& l : inv["lines"])
        out.push_back({{"kind", "sale"}, {"currency", inv["currency"]}, {"rate", l["taxRate"]},
                       {"net", units(std::llround(l["quantity"].get<double>() * l["unitCents"].get<double>()))}});
    }
    return reply(200, {{"lines", out}});
  }
  if (area == "journals" && n == 1 && r.method == "POST") {
    std::string date = text_of(r.body, "date");
    if (!is_date(date)) return invalid("A journal needs a date.", "date");
    if (auto refused = b.locked(date)) return *refused;
    // The journal is stored as the client sent it, beyond its date unchecked. The id is set after
    // the copy, so one supplied by the client is overwritten.
    json j = r.body;
    j["id"] = b.id("jnl");
    b.journals.push_back(j);
    return reply(201, {{"journal", j}});
  }
  if (area == "lock" && n == 1 && r.method == "GET")
    return reply(200, {{"lockDate", b.lock_date}, {"revision", b.lock_revision}});
  if (area == "lock" && n == 1 && r.method == "PUT") {
    // Read before anything changes, so a conflict shows the client the lock it should have started
    // from.
    json current = {{"lockDate", b.lock_date}, {"revision", b.lock_revision}};
    if (r.if_match && *r.if_match != b.lock_revision) return conflict(current);
    std::string date = text_of(r.body, "lockDate");
    // An empty date is allowed and clears the lock. Setting an earlier date is accepted too, which
    // reopens the days in between.
    if (!date.empty() && !is_date(date)) return invalid("A lock date is a day such as 2026-03-31.", "lockDate");
    b.lock_date = date;
    ++b.lock_revision;
    return reply(200, {{"lockDate", b.lock_date}, {"revision", b.lock_revision}});
  }
  return refusal(404, "not_found", fmt::format("no such route: {} {}/{}", r.method, kPrefix, area));
}

json FakeBookkeeping::State::products(Books& b, const Request& r) {
  std::size_t n = r.parts.size();
  // Used for new and changed products alike, on a candidate that is not yet stored. self is the
  // candidate's own id, so that an edited product does not clash with itself; a new one passes "".
  auto check = [&](const json& p, const std::string& self) -> std::optional<json> {
    std::string code = text_of(p, "code");
    if (code.empty()) return invalid("A product needs a code.", "code");
    if (text_of(p, "name").empty()) return invalid("A product needs a name.", "name");
    auto price = cents_of(p, "unitCents");
    if (!price || *price < 0) return invalid("The price is a whole number of cents.", "unitCents");
    if (!is_currency(text_of(p, "currency"))) return invalid("The currency is TTD or USD.", "currency");
    // Codes are compared without regard to ASCII case, so "edit-1" is refused while "EDIT-1"
    // exists, though each code is kept as typed.
    for (const json& o : b.products)
      if (o["id"] != self && lower(text_of(o, "code")) == lower(code))
        return invalid(fmt::format("The code {} is already in the price list.", code), "code");
    return std::nullopt;
  };
  if (n == 1 && r.method == "GET") return reply(200, {{"products", json(b.products)}});
  if (n == 1 && r.method == "POST") {
    // unitCents is copied raw, or as null when absent, so that check can refuse a wrong type;
    // reading it as a number here would hide the mistake. A missing rate becomes 12.5.
    json p = {{"id", b.id("prod")}, {"code", text_of(r.body, "code")}, {"name", text_of(r.body, "name")},
              {"unitCents", r.body.value("unitCents", json())}, {"currency", text_of(r.body, "currency")},
              {"taxRate", number_of(r.body, "taxRate", 12.5)}, {"revision", 1}};
    if (auto bad = check(p, "")) return *bad;
    b.products.push_back(p);
    return reply(201, {{"product", p}});
  }
  json* p = n == 2 ? Books::find(b.products, r.parts[1]) : nullptr;
  if (!p) return not_found();
  if (auto c = stale(r, *p)) return *c;
  if (r.method == "PUT") {
    // Changes go to a copy that replaces the stored product only after check passes. Only name,
    // price and rate are taken from the body, so a code or currency sent with them is ignored.
    json next = *p;
    for (const char* k : {"name", "unitCents", "taxRate"})
      if (r.body.contains(k)) next[k] = r.body[k];
    if (auto bad = check(next, (*p)["id"])) return *bad;
    bump(next);
    *p = next;
    return reply(200, {{"product", *p}});
  }
  if (r.method == "DELETE") {
    // After this p no longer points at the deleted product, so nothing below may read it.
    std::erase_if(b.products, [&](const json& o) { return o["id"] == r.parts[1]; });
    return reply(204, nullptr);
  }
  return refusal(405, "method_not_allowed", "");
}

json FakeBookkeeping::State::quotes(Books& b, const Request& r) {
  std::size_t n = r.parts.size();
  if (n == 1 && r.method == "GET") return reply(200, {{"quotes", json(b.quotes)}});
  if (n == 1 && r.method == "POST") {
    std::string contact = text_of(r.body, "contact");
    std::string currency = text_of(r.body, "currency");
    std::string date = text_of(r.body, "date");
    if (contact.empty()) return invalid("A quote needs a contact.", "contact");
    if (!is_currency(currency)) return invalid("The currency is TTD or USD.", "currency");
    if (!is_date(date)) return invalid("A quote needs a date.", "date");
    // value supplies null when lines is absent, which check_lines reports as having no lines.
    // After this test r.body["lines"] is known to exist.
    if (auto bad = check_lines(r.body.value("lines", json()))) return invalid(*bad, "lines");
    if (auto refused = b.locked(date)) return *refused;
    json lines = clean_lines(r.body["lines"]);
    Totals t = totals_of(lines);
    json q = {{"id", b.id("quote")}, {"number", fmt::format("Q-{:04}", b.quotes.size() + 1)}, {"contact", contact},
              {"currency", currency}, {"date", date}, {"expiryDate", text_of(r.body, "expiryDate")}, {"status", "draft"},
              {"lines", lines}, {"netCents", t.net}, {"taxCents", t.tax}, {"totalCents", t.net + t.tax},
              {"invoice", ""}, {"publicUrl", ""}, {"revision", 1}};
    b.quotes.push_back(q);
    return reply(201, {{"quote", q}});
  }
  json* q = n >= 2 ? Books::find(b.quotes, r.parts[1]) : nullptr;
  if (!q) return not_found();
  // Comes before every action on a single quote, public-link included, so an out-of-date client
  // gets the conflict before any complaint about status.
  if (auto c = stale(r, *q)) return *c;
  std::string status = text_of(*q, "status");
  if (n == 2 && r.method == "DELETE") {
    if (status != "draft") return invalid("Only a draft quote can be deleted.");
    if (auto refused = b.locked(text_of(*q, "date"))) return *refused;
    std::erase_if(b.quotes, [&](const json& o) { return o["id"] == r.parts[1]; });
    return reply(204, nullptr);
  }
  if (n != 3 || r.method != "POST") return refusal(405, "method_not_allowed", "");
  const std::string& action = r.parts[2];
  if (action == "public-link") {
    if (status == "draft") return invalid("Send the quote before sharing it.");
    // The link is made once and then reused, so asking again gives the same address. The revision
    // is not raised, so other clients' copies stay current.
    if (text_of(*q, "publicUrl").empty()) (*q)["publicUrl"] = fmt::format("https://pay.novra.invalid/q/{}", b.id("pub"));
    return reply(200, {{"url", (*q)["publicUrl"]}});
  }
  // Each action maps to the status it needs and the status it leaves. A quote can only go from
  // draft to sent, then to accepted or declined, and from accepted to invoiced.
  static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> kMoves = {
      {"send", {"draft", "sent"}}, {"accept", {"sent", "accepted"}}, {"decline", {"sent", "declined"}},
      {"invoice", {"accepted", "invoiced"}}};
  auto move = kMoves.find(action);
  if (move == kMoves.end()) return not_found();
  if (status != move->second.first) {
    // Repeating the invoice action gets its own message, and the status test above it keeps one
    // quote from producing two invoices.
    if (action == "invoice" && status == "invoiced") return invalid(fmt::format("Quote {} is already invoiced.", text_of(*q, "number")));
    return invalid(fmt::format("Quote {} is {}.", text_of(*q, "number"), status));
  }
  // Any move changes the quote, so the quote's own date must be open. Invoicing checks the
  // invoice's date as well, as the two may fall on different sides of the lock.
  if (auto refused = b.locked(text_of(*q, "date"))) return *refused;
  json body = {{"quote", json()}};
  if (action == "invoice") {
    // The date defaults to the fixed today of this object, and the due date to 30 days after
    // whichever invoice date was chosen.
    std::string date = text_of(r.body, "date").empty() ? today : text_of(r.body, "date");
    std::string due = text_of(r.body, "dueDate").empty() ? add_days(date, 30) : text_of(r.body, "dueDate");
    if (!is_date(date) || !is_date(due) || due < date) return invalid("The invoice needs a date and a due date after it.", "dueDate");
    if (auto refused = b.locked(date)) return *refused;
    // The quote's cleaned lines are reused, so the invoice totals equal the quote's. With only the
    // seeded invoice present, the first one made here is INV-0002. Adding to invoices leaves q
    // valid, since it points into quotes.
    json inv = invoice_record(b.id("inv"), fmt::format("INV-{:04}", b.invoices.size() + 1), text_of(*q, "contact"),
                              text_of(*q, "currency"), date, due, "sent", (*q)["lines"]);
    inv["quote"] = (*q)["id"];
    b.invoices.push_back(inv);
    (*q)["invoice"] = inv["number"];
    body["invoice"] = inv;
  }
  (*q)["status"] = move->second.second;
  // Status and revision change last, after the invoice is stored, so the quote in the answer
  // already carries its invoice number and new revision.
  bump(*q);
  body["quote"] = *q;
  return reply(200, body);
}

json FakeBookkeeping::State::invoices(Books& b, const Request& r) {
  std::size_t n = r.parts.size();
  if (n == 1 && r.method == "GET") return reply(200, {{"invoices", json(b.invoices)}});
  json* inv = n >= 2 ? Books::find(b.invoices, r.parts[1]) : nullptr;
  if (!inv) return not_found();
  // Handled before the revision test, so sharing an invoice works whatever If-Match says, and it
  // does not raise the revision.
  if (n == 3 && r.parts[2] == "public-link" && r.method == "POST") {
    if (text_of(*inv, "publicUrl").empty()) (*inv)["publicUrl"] = fmt::format("https://pay.novra.invalid/i/{}", b.id("pub"));
    return reply(200, {{"url", (*inv)["publicUrl"]}});
  }
  if (n == 2 && r.method == "PUT") {
    if (auto c = stale(r, *inv)) return *c;
    if (auto refused = b.locked(text_of(*inv, "date"))) return *refused;
    // The due date is the only thing a PUT can change here; other keys are ignored. Leaving it out
    // keeps the old one, though the revision still rises.
    std::string due = text_of(r.body, "dueDate");
    if (!due.empty()) {
      if (!is_date(due) || due < text_of(*inv, "date")) return invalid("The due date is on or after the invoice's date.", "dueDate");
      (*inv)["dueDate"] = due;
    }
    bump(*inv);
    return reply(200, {{"invoice", *inv}});
  }
  return refusal(405, "method_not_allowed", "");
}

json FakeBookkeeping::State::credit_notes(Books& b, const Request& r) {
  std::size_t n = r.parts.size();
  // Applies `cents` of `note` to `inv` dated `date`, or says why not.
  auto apply = [&](json& note, json& inv, std::int64_t cents, const std::string& date) -> std::optional<json> {
    if (cents <= 0) return invalid("The amount to apply is above zero.", "amountCents");
    if (lower(text_of(inv, "contact")) != lower(text_of(note, "contact")))
      return invalid(fmt::format("Invoice {} is not {}'s.", text_of(inv, "number"), text_of(note, "contact")), "invoice");
    if (inv["currency"] != note["currency"])
      return invalid(fmt::format("Invoice {} is in {}, the credit note in {}.", text_of(inv, "number"),
                                 text_of(inv, "currency"), text_of(note, "currency")), "invoice");
    std::string status = text_of(inv, "status");
    if (status == "draft" || status == "void") return invalid(fmt::format("Invoice {} is {}.", text_of(inv, "number"), status), "invoice");
    if (cents > note["remainingCents"].get<std::int64_t>()) return invalid("That is more than the credit note has left.", "amountCents");
    std::int64_t balance = inv["balanceCents"].get<std::int64_t>();
    if (cents > balance) return invalid(fmt::format("That is more than invoice {} still owes.", text_of(inv, "number")), "amountCents");
    // It is the date of the allocation that must be open, not that of the note or the invoice.
    if (auto refused = b.locked(date)) return *refused;
    // The same cents leave the note and the invoice together. A note of 112500 applied whole to a
    // balance of 450000 leaves 0 on the note and 337500 owed; only a balance brought to exactly
    // zero marks the invoice paid.
    note["remainingCents"] = note["remainingCents"].get<std::int64_t>() - cents;
    note["allocations"].push_back({{"invoice", inv["id"]}, {"amountCents", cents}, {"date", date}});
    inv["balanceCents"] = balance - cents;
    if (balance == cents) inv["status"] = "paid";
    bump(inv);
    return std::nullopt;
  };
  if (n == 1 && r.method == "GET") return reply(200, {{"creditNotes", json(b.credit_notes)}});
  if (n == 1 && r.method == "POST") {
    std::string contact = text_of(r.body, "contact");
    std::string currency = text_of(r.body, "currency");
    std::string date = text_of(r.body, "date");
    json* against = nullptr;
    // When an invoice is named, its contact and currency replace those in the body, so the contact
    // and currency tests in apply cannot fail for it.
    if (std::string id = text_of(r.body, "invoice"); !id.empty()) {
      against = Books::find(b.invoices, id);
      if (!against) return invalid("That invoice no longer exists.", "invoice");
      contact = text_of(*against, "contact");
      currency = text_of(*against, "currency");
    }
    if (contact.empty()) return invalid("A credit note needs a contact or an invoice.", "contact");
    if (!is_currency(currency)) return invalid("The currency is TTD or USD.", "currency");
    if (!is_date(date)) return invalid("A credit note needs a date.", "date");
    if (auto bad = check_lines(r.body.value("lines", json()))) return invalid(*bad, "lines");
    if (auto refused = b.locked(date)) return *refused;
    json lines = clean_lines(r.body["lines"]);
    Totals t = totals_of(lines);
    json note = {{"id", b.id("cn")}, {"number", fmt::format("CN-{:04}", b.credit_notes.size() + 1)}, {"contact", contact},
                 {"invoice", against ? (*against)["id"] : json("")}, {"currency", currency}, {"date", date},
                 {"lines", lines}, {"netCents", t.net}, {"taxCents", t.tax}, {"totalCents", t.net + t.tax},
                 {"remainingCents", t.net + t.tax}, {"allocations", json::array()}};
    if (against) {
      // Applies as much as the invoice still owes and keeps the rest. A note of 500000 against a
      // balance of 450000 applies 450000 and leaves 50000 for later allocations; against a paid
      // invoice it is kept whole.
      std::int64_t cents = std::min(t.net + t.tax, (*against)["balanceCents"].get<std::int64_t>());
      if (cents > 0)
        if (auto bad = apply(note, *against, cents, date)) return *bad;
    }
    // Stored only after apply has succeeded, so a note refused against a draft invoice is not left
    // behind.
    b.credit_notes.push_back(note);
    return reply(201, {{"creditNote", note}});
  }
  json* note = n >= 2 ? Books::find(b.credit_notes, r.parts[1]) : nullptr;
  if (!note) return not_found();
  if (n == 3 && r.parts[2] == "allocations" && r.method == "POST") {
    json* inv = Books::find(b.invoices, text_of(r.body, "invoice"));
    if (!inv) return invalid("That invoice no longer exists.", "invoice");
    auto cents = cents_of(r.body, "amountCents");
    if (!cents) return invalid("The amount is a whole number of cents.", "amountCents");
    std::string date = text_of(r.body, "date").empty() ? today : text_of(r.body, "date");
    // Both references lead into the stored lists, so the records in the answer already show the
    // new balances.
    if (auto bad = apply(*note, *inv, *cents, date)) return *bad;
    return reply(200, {{"creditNote", *note}, {"invoice", *inv}});
  }
  return refusal(405, "method_not_allowed", "");
}

json FakeBookkeeping::State::batch(Books& b, const Request& r) {
  if (r.parts.size() == 1 && r.method == "GET") return reply(200, {{"batches", json(b.batches)}});
  if (r.parts.size() != 1 || r.method != "POST") return refusal(405, "method_not_allowed", "");
  // The account decides the currency of the whole batch. The request must name that same currency,
  // and each bill must be in it, so nothing is converted.
  json* account = Books::find(b.accounts, text_of(r.body, "account"));
  if (!account || (*account)["type"] != "bank") return invalid("Pay from one of the bank accounts.", "account");
  std::string currency = text_of(*account, "currency");
  std::string date = text_of(r.body, "date");
  if (!is_date(date)) return invalid("A batch payment needs a date.", "date");
  if (text_of(r.body, "currency") != currency) return invalid(fmt::format("This account pays {}.", currency), "currency");
  const json& items = r.body.value("items", json());
  if (!items.is_array() || items.empty()) return invalid("Pick the bills to pay.", "items");
  if (auto refused = b.locked(date)) return *refused;
  // Checked whole before anything is paid.
  std::vector<std::pair<json*, std::int64_t>> paying;
  // Later items are checked against the books as they stood before the batch. That is why a bill
  // may appear only once: two parts could each fit the amount due and together exceed it.
  for (const json& item : items) {
    json* bill = Books::find(b.bills, text_of(item, "bill"));
    if (!bill || (*bill)["status"] != "approved") return invalid("A picked bill is no longer waiting to be paid.", "items");
    std::string name = text_of(*bill, "number");
    // Comparing addresses is enough, because find returns the same element for the same id and the
    // bills list does not change size here.
    for (auto& [seen, cents] : paying)
      if (seen == bill) return invalid(fmt::format("Bill {} is in the batch twice.", name), "items");
    if ((*bill)["currency"] != currency)
      return invalid(fmt::format("Bill {} is in {}; this account pays {}.", name, text_of(*bill, "currency"), currency), "items");
    auto cents = cents_of(item, "amountCents");
    if (!cents || *cents <= 0) return invalid(fmt::format("The payment of bill {} is above zero.", name), "items");
    if (*cents > (*bill)["dueCents"].get<std::int64_t>()) return invalid(fmt::format("That is more than bill {} still owes.", name), "items");
    paying.emplace_back(bill, *cents);
  }
  std::string id = b.id("batch");
  std::string reference = text_of(r.body, "reference");
  json remittances = json::array();
  std::int64_t total = 0;
  // Each bill gets its own payment, while bills of one contact share a remittance, matched without
  // regard to ASCII case.
  for (auto& [bill, cents] : paying) {
    std::string contact = text_of(*bill, "contact");
    // Looked up afresh for each bill, because adding a remittance can move the earlier ones in
    // memory.
    json* remittance = nullptr;
    for (json& rem : remittances)
      if (lower(text_of(rem, "contact")) == lower(contact)) remittance = &rem;
    if (!remittance) {
      remittances.push_back({{"contact", contact}, {"bills", json::array()}, {"totalCents", 0}});
      remittance = &remittances.back();
    }
    (*remittance)["bills"].push_back({{"bill", (*bill)["id"]}, {"number", (*bill)["number"]}, {"amountCents", cents}});
    (*remittance)["totalCents"] = (*remittance)["totalCents"].get<std::int64_t>() + cents;
    // A part payment leaves the bill approved, so a later batch can pay the remainder: 100000 paid
    // on 225000 leaves 125000 due.
    std::int64_t due = (*bill)["dueCents"].get<std::int64_t>() - cents;
    (*bill)["dueCents"] = due;
    if (due == 0) (*bill)["status"] = "paid";
    b.payments.push_back({{"id", b.id("pay")}, {"contact", contact}, {"bill", (*bill)["id"]}, {"date", date},
                          {"amount", units(cents)}, {"amountCents", cents}, {"currency", currency}, {"batch", id}});
    total += cents;
  }
  // The batch leaves the bank as one sum, so the book gets a single negative line, not one per
  // bill. It starts unreconciled and shows up on the book side of the next reconciliation.
  b.book.push_back(bank_line(b.id("bk"), (*account)["id"], date,
                             reference.empty() ? fmt::format("Batch payment {}", id) : reference, -total, false));
  json batch = {{"id", id}, {"account", (*account)["id"]}, {"date", date}, {"reference", reference}, {"currency", currency},
                {"totalCents", total}, {"remittances", remittances}};
  b.batches.push_back(batch);
  return reply(201, {{"batch", batch}});
}

json FakeBookkeeping::State::reconciliation(Books& b, const Request& r) {
  std::string account = text_of(r.query, "account");
  if (!Books::find(b.accounts, account)) return invalid("Pick a bank account.", "account");
  std::string from = text_of(r.query, "from");
  std::string to = text_of(r.query, "to");
  // These are copies, so carrying an opening forward below does not alter the stored one. Indexing
  // the map adds a zero for an account that has no opening yet.
  std::int64_t statement_opening = b.statement_opening[account];
  std::int64_t book_opening = b.book_opening[account];
  json statement = json::array();
  json book = json::array();
  // Lines before from are added to the opening, lines up to and including to are listed, and later
  // ones are dropped. With from set to the day after the seeds, the statement opens at 1000000 +
  // 250000 - 2500 = 1247500 with no lines.
  auto take = [&](const std::vector<json>& lines, std::int64_t& opening, json& out) {
    for (const json& l : lines) {
      if (l["account"] != account) continue;
      std::string date = text_of(l, "date");
      if (!from.empty() && date < from) opening += l["amountCents"].get<std::int64_t>();
      else if (to.empty() || date <= to) out.push_back(l);
    }
  };
  take(b.statement, statement_opening, statement);
  take(b.book, book_opening, book);
  return reply(200, {{"account", account}, {"from", from}, {"to", to}, {"statementOpeningCents", statement_opening},
                     {"bookOpeningCents", book_opening}, {"statement", statement}, {"book", book}});
}

void serve_bookkeeping(FakeCloud& cloud) {
  // The handler's copy of the shared pointer keeps the books alive after this function returns.
  // The date is read once here, so the seeds and default dates stay on one day even if a run
  // passes midnight.
  auto books = std::make_shared<FakeBookkeeping>(today_utc());
  cloud.set_rpc("bk_http", [books](const json& args, const std::string&) {
    return std::tuple<int, std::string, std::vector<std::pair<std::string, std::string>>>{200, books->handle(args).dump(), {}};
  });
}

}  // namespace novra::testing
