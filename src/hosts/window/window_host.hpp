#pragma once
// The window host: one GTK window with a WebKitGTK web view. The page comes from the embedded
// table over the quorvelin: scheme; a start-up user script, given only to our own pages,
// carries the invoke key; invocations arrive through a script message handler with reply and
// are answered on the GTK main loop; navigation to anything but our own scheme is refused;
// files dropped on the window reach the page as drag-and-drop events with their native paths;
// GtkFileChooserNative is the choice facility.

#include <expected>
#include <string>

#include "hosts/context.hpp"
#include "hosts/host.hpp"
#include "shell/bridge.hpp"

namespace quorvelin::hosts::window {

// Runs until the window closes (status 0) or start-up fails inside the loop (status 101, after
// the report on standard error). Gives an error text when GTK cannot start (no display).
std::expected<int, std::string> run_window_host(const AppContext& context, shell::AssetTable assets,
                                                shell::InvokeHandler handler, SetupHook setup);

}  // namespace quorvelin::hosts::window
