#pragma once
// One client connection of the browser host: its requests one after another, until it asks for
// /events and becomes the page's event stream (event_stream.hpp).
//
// A request is read in two steps. The header alone comes first, and the Host, the key and the
// declared length are judged on it; only an accepted request has its body read, under the cap
// of its route. A request refused before its body is answered, then its connection is shut
// after a short drain that keeps nothing, so the refusal reaches a client that is still sending.

#include <utility>  // before asio, whose 1.74 headers use std::exchange unannounced

#include <boost/asio/ip/tcp.hpp>

#include "hosts/browser/connection_site.hpp"

namespace quorvelin::hosts::browser {

// Serves `socket` on the host's thread until the client goes or the host stops.
void start_connection(boost::asio::ip::tcp::socket socket, ConnectionSite& site);

}  // namespace quorvelin::hosts::browser
