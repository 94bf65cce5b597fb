#pragma once
// A staged rollout: server.ini's [upgrade] rollout=P lets a release reach P percent of the
// machines first. Each machine has a share from 0 to 99 of each release, stable for the
// machine, the application and the announced version, and updates only when its share is
// below P: raising P never drops a machine that already qualified, each release picks a
// different first group, and nothing that identifies the machine leaves it. rollout= is not
// signed: it sets a pace, it protects nothing (a server can withhold a release anyway).
#include <optional>
#include <string>
#include <string_view>

// A share for a machine whose identity cannot be read: it updates only at 100.
inline constexpr int kUnknownMachineShare = 99;

// rollout= as read: "0" to "100" in decimal digits, without a sign, blank or leading zero;
// nothing for any other text.
std::optional<int> ParseRolloutPercent(std::string_view text);

// The share (0 to 99) of the machine `machineId` (the registry's machine GUID) for the release
// `version` of `application`: the first eight bytes of a SHA-256 digest over the three, as a
// number, modulo 100. kUnknownMachineShare without an identity, or when no digest can be made.
int RolloutShare(const std::optional<std::string>& machineId, std::wstring_view application,
                 int version);
