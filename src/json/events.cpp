/*
 * Translates the JSON parser's callbacks into the smaller Events interface, so a reader sees one
 * scalar call for null, booleans, numbers and strings, and no parser types.
 */
#include "json/events.h"

#include "json/sax.h"

namespace qvn::json {

namespace {

// The parser's own events as a reader of this room's sees them.
class EventsAdapter : public JsonEvents {
 public:
  explicit EventsAdapter(Events& events) : events_(events) {}

  bool null() override { return events_.scalar(Kind::Null, none_, false); }
  bool boolean(bool v) override { return events_.scalar(Kind::Boolean, none_, v); }
  bool number_integer(number_integer_t) override { return number(); }
  bool number_unsigned(number_unsigned_t) override { return number(); }
  bool number_float(number_float_t, const string_t&) override { return number(); }
  bool string(string_t& v) override { return events_.scalar(Kind::String, v, false); }
  bool binary(binary_t&) override { return false; }  // JSON text has no binary values
  bool key(string_t& name) override { return events_.key(name); }
  bool start_object(std::size_t) override { return events_.open(Kind::Object); }
  bool start_array(std::size_t) override { return events_.open(Kind::Array); }
  // Both ends become the same close(), so a reader that must tell an object from an array has to
  // remember the kind open() gave it.
  bool end_object() override { return events_.close(); }
  bool end_array() override { return events_.close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The number's value is dropped here: 7, -7 and 7.5 all reach the reader as Kind::Number with no
  // text.
  bool number() { return events_.scalar(Kind::Number, none_, false); }

  Events& events_;
  // Exists because scalar() takes a non-const reference, which a temporary cannot bind to.
  std::string none_;
};

}  // namespace

bool parseJson(text::ByteBlocks& body, Events& events, Strings strings) {
  EventsAdapter adapter(events);
  return parseWith(body, adapter, strings);
}

}  // namespace qvn::json
