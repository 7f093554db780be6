// Records read from JSON text, strictly: a record type described by its fields, each a JSON member
// name and the record's member its value goes into, read in object form or in array form.
// Positions follow the reader's rules (json/reader.h).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.h"
#include "support/expected.h"

namespace velmora::json {

// One field of `Record`. A text needs a JSON string; an optional text also takes null, and an
// absent member, as no value; a bool needs true or false.
template <class Record>
struct RecordField {
  std::string_view name;
  std::variant<std::string Record::*, std::optional<std::string> Record::*, bool Record::*> member;
};

// A record type's fields in declaration order (which is also its array form), and the texts its
// errors name.
template <class Record>
struct RecordLayout {
  std::string_view expected;     // e.g. "struct Product"
  std::string_view length_text;  // e.g. "struct Product with 3 elements"
  std::span<const RecordField<Record>> fields;
};

namespace detail {

// A field as the reader fills it, whatever the record's type.
struct FieldSlot {
  std::string_view name;
  std::variant<std::string*, std::optional<std::string>*, bool*> member;
};

// The records being read, apart from their type.
class RecordSink {
 public:
  // Begins a new record and gives its fields.
  virtual std::span<const FieldSlot> add() = 0;

 protected:
  ~RecordSink() = default;
};

template <class Record>
class RecordList final : public RecordSink {
 public:
  explicit RecordList(const RecordLayout<Record>& layout) : layout_(layout) {
    slots_.reserve(layout.fields.size());
    for (const RecordField<Record>& field : layout.fields) {
      slots_.push_back({field.name, {}});
    }
  }

  std::span<const FieldSlot> add() override {
    Record& record = records.emplace_back();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      slots_[i].member = std::visit(
          [&record](auto member) -> decltype(FieldSlot::member) { return &(record.*member); },
          layout_.fields[i].member);
    }
    return slots_;
  }

  std::vector<Record> records;

 private:
  const RecordLayout<Record>& layout_;
  std::vector<FieldSlot> slots_;
};

// One record (`sequence` false) or an array of them.
Expected<void, ReadError> read_records(std::string_view text, std::string_view expected,
                                       std::string_view length_text, bool sequence,
                                       RecordSink& sink);

}  // namespace detail

// A whole text holding one record.
template <class Record>
Expected<Record, ReadError> read_record(std::string_view text, const RecordLayout<Record>& layout) {
  detail::RecordList<Record> list(layout);
  return detail::read_records(text, layout.expected, layout.length_text, false, list)
      .transform([&] { return std::move(list.records.front()); });
}

// A whole text holding an array of records ("a sequence").
template <class Record>
Expected<std::vector<Record>, ReadError> read_record_sequence(std::string_view text,
                                                              const RecordLayout<Record>& layout) {
  detail::RecordList<Record> list(layout);
  return detail::read_records(text, layout.expected, layout.length_text, true, list).transform([&] {
    return std::move(list.records);
  });
}

}  // namespace velmora::json
