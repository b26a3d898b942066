#pragma once

// Grant creation: the pending request the user approved becomes the live mission authorisation,
// with a new mission id, its backups folder and `meta.json`, and fresh mission counters.

#include <expected>
#include <string>
#include <system_error>

#include "platform/app.h"
#include "policy/records.h"
#include "policy/state.h"

// Checks that an account is linked, that no mission runs, that a folder is chosen and that the
// request is well formed and grants something, then makes and stores the grant. The first
// failure is returned as its French sentence or library text, and leaves `State` unchanged.
// Runs on the link loop thread only; each part of `state` is locked alone, and no lock is held
// while folders are made, files written or windows approved.
std::expected<void, std::string> grant_inner(app::App& app, State& state, GrantRequest request);

// The display text of an input or output error: for an operating-system error, the system's
// description, "No such file or directory (os error 2)". The helpers of platform/files.h already
// report their failures in this form, so their texts are passed on unchanged.
std::string texte_erreur_io(const std::error_code& error);
