/*
 * Fetches a list of commands or panel buttons and prints one qvn command line for each record.
 * Both entry points go through printListing, which builds the address, fetches the body, has
 * formatListing turn it into text, writes that text and then throws if there was a fault.
 * formatListing does its work inside the JSON parser's callback, handing finished records to
 * appendLine. The lines, the record index and the first fault are shared between callback calls.
 */
#include "service/listing.h"

#include "qvn/fatal.h"
#include "service/json_value.h"
#include "service/query.h"
#include "service/settings.h"

namespace qvn::service {

namespace {

struct Shape {
  const char* owner;       // "computer" or "panel"
  const char* ownerLabel;  // for messages
};

Shape shapeOf(ListKind kind) {
  return kind == ListKind::Commands ? Shape{"computer", "computer"} : Shape{"panel", "panel"};
}

// Reads `key` of `object` as a string, or says why it cannot.
std::optional<std::string> stringMember(const JsonValue& object, const char* key,
                                        const std::string& where, std::string& fault) {
  // A member holding JSON null is present, so it fails the string check rather than counting as
  // missing.
  const JsonValue* value = member(object, key);
  if (value == nullptr) {
    fault = where + " has no \"" + key + "\"";
    return std::nullopt;
  }
  if (!value->is_string()) {
    fault = where + " has a \"" + key + "\" that is " + kindName(*value) + ", not a string";
    return std::nullopt;
  }
  return value->get<std::string>();
}

// Appends the line of record `index`, or sets `fault` and appends nothing.
bool appendLine(ListKind kind, size_t index, const JsonValue& record, std::string& lines,
                std::string& fault) {
  const std::string where = "record " + std::to_string(index);
  if (!record.is_object()) {
    fault = where + " is " + kindName(record) + ", not an object";
    return false;
  }
  const Shape shape = shapeOf(kind);
  const JsonValue* owner = member(record, shape.owner);
  if (owner == nullptr) {
    fault = where + " has no \"" + shape.owner + "\"";
    return false;
  }
  if (!owner->is_object()) {
    fault =
        where + " has a \"" + shape.owner + "\" that is " + kindName(*owner) + ", not an object";
    return false;
  }
  // For record 2 of a command list, a missing name reads: the computer of record 2 has no "name".
  std::optional<std::string> ownerName =
      stringMember(*owner, "name", "the " + std::string(shape.ownerLabel) + " of " + where, fault);
  if (!ownerName) {
    return false;
  }
  std::optional<std::string> name = stringMember(record, "name", where, fault);
  if (!name) {
    return false;
  }
  // Every check has passed by now, so a faulty record never leaves half a line behind.
  lines += std::to_string(index);
  if (kind == ListKind::Commands) {
    const JsonValue* allowParams = member(record, "allowParams");
    lines += " qvn --computer \"" + *ownerName + "\" --trigger \"" + *name + "\"";
    // A missing or non-boolean value counts as false, without a fault. The type test must come
    // first, since get<bool> throws on other types.
    if (allowParams != nullptr && allowParams->is_boolean() && allowParams->get<bool>()) {
      lines += " --params \"(your parameters)\"";
    }
  } else {
    lines += " qvn --panel \"" + *ownerName + "\" --button \"" + *name + "\"";
  }
  lines += '\n';
  return true;
}

void printListing(ListKind kind, const std::string& token, Fetcher& fetcher,
                  platform::Output& out) {
  const std::string address = listingAddress(kind, token);
  Listing listing = formatListing(kind, fetcher.fetchBody(address));
  // Written before the fault is looked at, so the records ahead of a faulty one are still listed.
  out.write(listing.lines);
  if (listing.fault) {
    const char* what = kind == ListKind::Commands ? "command list" : "panel button list";
    // withoutQuery keeps the token, which sits in the query, out of the message.
    throw Fatal("The " + std::string(what) + " from " + std::string(withoutQuery(address)) +
                    " could not be read: " + *listing.fault + ".",
                kExitFailure);
  }
}

}  // namespace

std::string listingAddress(ListKind kind, const std::string& token) {
  return kind == ListKind::Commands
             ? std::string(siteBase) + "/api/command/list?token=" + token
             : std::string(apexBase) + "/api/panelbutton/list?token=" + token;
}

Listing formatListing(ListKind kind, std::string_view body) {
  // The records are formatted as the parser completes each one and then dropped, so the decoded
  // tree never holds more than one record. A later "records" member replaces an earlier one, as
  // it does in a decoded object.
  std::string lines;
  std::string fault;
  bool inRecords = false;
  bool sawRecords = false;
  size_t index = 0;
  std::string recordsKind;

  auto onEvent = [&](int depth, JsonValue::parse_event_t event, JsonValue& parsed) -> bool {
    using Event = JsonValue::parse_event_t;
    // Depth 1 means a member of the top-level object, so a "records" key inside a record is not
    // mistaken for the list.
    if (depth == 1 && event == Event::key) {
      inRecords = parsed == "records";
      if (inRecords) {
        sawRecords = true;
        lines.clear();
        fault.clear();
        index = 0;
        recordsKind.clear();
      }
      return true;
    }
    const bool completes =
        event == Event::value || event == Event::object_end || event == Event::array_end;
    if (!completes) {
      // Set when the array opens, because its records complete before array_end arrives.
      if (depth == 1 && inRecords && event == Event::array_start) {
        recordsKind = "an array";
      }
      return true;
    }
    if (depth == 2 && inRecords && recordsKind == "an array") {
      // Only the first fault is kept and formatting stops there: with record 2 faulty, the lines
      // are those of records 0 and 1.
      if (fault.empty()) {
        appendLine(kind, index, parsed, lines, fault);
      }
      ++index;
      return false;  // drop the record: it has been formatted
    }
    if (depth == 1 && inRecords && recordsKind.empty()) {
      recordsKind = kindName(parsed);
    }
    // The top-level value, at depth 0, must be kept, or parse would return a discarded value and
    // valid JSON would be reported as not JSON. Values inside a record stay until the record is
    // complete.
    return depth != 1;  // top-level members are not kept either
  };

  JsonValue top = JsonValue::parse(body, onEvent, /*allow_exceptions=*/false);
  // A syntax error late in the body also discards the lines already formatted.
  if (top.is_discarded()) {
    return {"", "the answer is not JSON"};
  }
  if (!top.is_object()) {
    return {"", "the answer is " + kindName(top) + ", not a JSON object"};
  }
  if (!sawRecords) {
    return {"", "the answer has no \"records\""};
  }
  if (recordsKind != "an array") {
    return {"", "the answer's \"records\" is " + recordsKind + ", not an array"};
  }
  if (!fault.empty()) {
    return {std::move(lines), std::move(fault)};
  }
  return {std::move(lines), std::nullopt};
}

void listCommands(const std::string& token, Fetcher& fetcher, platform::Output& out) {
  printListing(ListKind::Commands, token, fetcher, out);
}

void listPanelButtons(const std::string& token, Fetcher& fetcher, platform::Output& out) {
  printListing(ListKind::PanelButtons, token, fetcher, out);
}

}  // namespace qvn::service
