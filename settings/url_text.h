#pragma once
// The rule for a URL that a settings file gives, free of the system (also compiled natively, for
// fuzzing and for publish.sh's check of a release's client.ini).
#include <string_view>

// Whether a URL from a settings file must not be handed to the download tool: it does not
// begin with "http://" or "https://" (ASCII letters in any case), since any other scheme
// could read local files or reach a share with the user's credentials; it holds a double
// quote, a blank or a control character (below 0x20, or 0x7F), which could end or split its
// quoted argument; or it ends in a byte that would take the closing quote along: a backslash
// (read as escaping the quote) or a byte from 0x81 to 0xFE (a lead byte in a double-byte code
// page, which takes the quote as its second byte). The package path ends as the URL does, so
// this keeps that argument whole too. An empty URL is not refused: the tool then fails.
bool IsUrlRefused(std::string_view url);
