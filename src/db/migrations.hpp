#pragma once
// The schema of quorvelin.db is a persisted format, written by an ordered list of scripts:
// script n brings a file to version n, and `schema_version` keeps one row per applied script.
// Every statement is CREATE ... IF NOT EXISTS, so a script run again changes nothing. A file
// of a later version (above the last script) gets no script and is used as it is.

#include <array>
#include <expected>
#include <string_view>

#include "db/sqlite.hpp"

namespace quorvelin::db {

// Script p (from 0) has number p + 1.
extern const std::array<std::string_view, 5> MIGRATIONS;

// Brings the schema up to date, each script in its own transaction with its version row.
// Answers the SQLite error of the first failing statement; scripts committed before it stay.
SqlResult<void> run_migrations(Connection& conn);

}  // namespace quorvelin::db
