/*
 * Turns five kinds of stored row into the members of a JSON object, one chained field call per
 * member. Each writer only reads its row and passes it to the ObjectWriter given by the caller;
 * nothing is kept between calls. Every key is spelled like the row member it carries, so changing
 * a key here changes every reply that carries the row.
 */
#include "commands/shared_records.hpp"

namespace quorvelin::core {

void RecordWriter<db::ProjectListEntry>::write(ObjectWriter& out, const db::ProjectListEntry& row) {
  out.field("id", row.id)
      .field("project_name", row.project_name)
      .field("last_accessed_at", row.last_accessed_at)
      .field("period_count", row.period_count)
      .field("latest_data_date", row.latest_data_date);
}

// The row is passed on as stored: validation_summary is not parsed here, so malformed text in it
// cannot make this writer fail by itself.
void RecordWriter<db::PeriodRow>::write(ObjectWriter& out, const db::PeriodRow& row) {
  out.field("id", row.id)
      .field("project_id", row.project_id)
      .field("data_date", row.data_date)
      .field("upload_timestamp", row.upload_timestamp)
      .field("period_sequence", row.period_sequence)
      .field("validation_summary", row.validation_summary)
      .field("raw_xer_hash", row.raw_xer_hash);
}

void RecordWriter<db::PreferenceRow>::write(ObjectWriter& out, const db::PreferenceRow& row) {
  out.field("id", row.id)
      .field("project_id", row.project_id)
      .field("preference_key", row.preference_key)
      .field("preference_value", row.preference_value)
      .field("updated_at", row.updated_at);
}

// closed_period_id and closed_at are written whatever current_status says. The writer does not
// check that they agree, so whoever stores the row has to keep them consistent.
void RecordWriter<db::ActionRow>::write(ObjectWriter& out, const db::ActionRow& row) {
  out.field("id", row.id)
      .field("project_id", row.project_id)
      .field("action_text", row.action_text)
      .field("source_panel", row.source_panel)
      .field("source_data_reference", row.source_data_reference)
      .field("owner", row.owner)
      .field("target_date", row.target_date)
      .field("priority", row.priority)
      .field("current_status", row.current_status)
      .field("created_by", row.created_by)
      .field("created_period_id", row.created_period_id)
      .field("closed_period_id", row.closed_period_id)
      .field("closed_at", row.closed_at);
}

// panel_number and message_sequence go out unchanged; messages are neither sorted nor renumbered
// here.
void RecordWriter<db::ChatMessageRow>::write(ObjectWriter& out, const db::ChatMessageRow& row) {
  out.field("id", row.id)
      .field("project_id", row.project_id)
      .field("panel_number", row.panel_number)
      .field("message_sequence", row.message_sequence)
      .field("role", row.role)
      .field("content", row.content)
      .field("classification", row.classification)
      .field("function_calls", row.function_calls)
      .field("created_at", row.created_at);
}

}  // namespace quorvelin::core
