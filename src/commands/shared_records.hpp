#pragma once
// The one JSON form of each stored row that several replies carry (the project list entry, a
// period, a preference, an action, a chat message), so a row reads the same in every reply.
// Include this header wherever such a row is written into a reply; stored JSON texts
// (validation_summary, function_calls) are written as strings, never as nested objects.

#include "core/reply.hpp"
#include "db/actions.hpp"
#include "db/chat_messages.hpp"
#include "db/periods.hpp"
#include "db/preferences.hpp"
#include "db/projects.hpp"

namespace quorvelin::core {

template <>
struct RecordWriter<db::ProjectListEntry> {
  static void write(ObjectWriter& out, const db::ProjectListEntry& row);
};
template <>
struct RecordWriter<db::PeriodRow> {
  static void write(ObjectWriter& out, const db::PeriodRow& row);
};
template <>
struct RecordWriter<db::PreferenceRow> {
  static void write(ObjectWriter& out, const db::PreferenceRow& row);
};
template <>
struct RecordWriter<db::ActionRow> {
  static void write(ObjectWriter& out, const db::ActionRow& row);
};
template <>
struct RecordWriter<db::ChatMessageRow> {
  static void write(ObjectWriter& out, const db::ChatMessageRow& row);
};

}  // namespace quorvelin::core
