#pragma once
// The page scripts' own form of a posted call, read without building a tree of
// the whole text: its names and ids are taken from the text where they lie,
// and only the arguments (and options other than the scripts' two usual
// ones) are parsed. Reading the envelope into a tree cost the message channel
// more than anything else the shell does for a call.
#include <expected>
#include <optional>
#include <string_view>

#include "bridge/request.hpp"

namespace zv::bridge {

// The call `text` carries when it is in that form and every part of it reads;
// nothing when it is not (other members, repeated names, escapes in a name, a
// byte list, malformed JSON anywhere, past a bound), and read_posted_message
// below then reads it as a tree, which also gives the errors. Where this reads a
// call, the tree gives the same one.
std::optional<InvokeRequest> read_message_envelope(std::string_view page_url,
                                                   std::string_view text);

// A text posted on the message channel by the page at `page_url`: the
// envelope when it reads, the tree otherwise.
std::expected<InvokeRequest, ReadError> read_posted_message(std::string_view page_url,
                                                            std::string_view text);

}  // namespace zv::bridge
