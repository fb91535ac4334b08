# What each engine's run reads besides its request (services/run_store.hpp, RunInputs), declared
# once in engine_run_inputs.json: the engine table is built against the header written here,
# and the page's build reads the same file to learn which replies a stored run answers.
set(engine_run_inputs_json ${CMAKE_CURRENT_LIST_DIR}/engine_run_inputs.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${engine_run_inputs_json})
file(READ ${engine_run_inputs_json} engine_run_inputs_text)
string(JSON engine_count LENGTH ${engine_run_inputs_text})
set(engine_run_inputs_entries "")
math(EXPR last_engine "${engine_count} - 1")
foreach(index RANGE ${last_engine})
  string(JSON engine MEMBER ${engine_run_inputs_text} ${index})
  string(JSON inputs GET ${engine_run_inputs_text} ${engine})
  if(NOT engine MATCHES "^[a-z_]+$")
    message(FATAL_ERROR "engine_run_inputs.json: \"${engine}\" is not an engine name")
  endif()
  if(NOT inputs MATCHES "^(period|period_and_baseline|changing)$")
    message(FATAL_ERROR "engine_run_inputs.json: \"${engine}\" reads \"${inputs}\", not an input kind")
  endif()
  string(APPEND engine_run_inputs_entries "    {\"${engine}\", RunInputs::${inputs}},\n")
endforeach()
set(engine_run_inputs_header ${quorvelin_include_dir}/generated/services/engine_run_inputs.inc)
file(CONFIGURE OUTPUT ${engine_run_inputs_header} CONTENT
  "// Written by CMake from src/services/engine_run_inputs.json.\nconstexpr EngineInputs engine_run_inputs[] = {\n${engine_run_inputs_entries}};\n")
target_include_directories(quorvelin_services PRIVATE ${quorvelin_include_dir}/generated)
