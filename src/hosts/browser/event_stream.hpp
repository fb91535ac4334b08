#pragma once
// The page's event stream (server-sent events) on a connection whose request for it has been
// accepted: the stream's header, then every event the site sends it, one write at a time, with
// a keepalive while nothing else goes. A client that takes no byte of an event for the idle
// deadline is cut; the stream ends when the client goes or the host stops.

#include <string>
#include <utility>  // before asio, whose 1.74 headers use std::exchange unannounced

#include <boost/beast/core/tcp_stream.hpp>

#include "hosts/browser/connection_site.hpp"

namespace quorvelin::hosts::browser {

// Takes over `stream`, already counted in by the cap, for a stream of `page`.
void start_event_stream(boost::beast::tcp_stream stream, ConnectionSite& site, std::string page);

}  // namespace quorvelin::hosts::browser
