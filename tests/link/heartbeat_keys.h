#pragma once

// The 29 keys of every heartbeat, in byte order.

#include <string>
#include <vector>

inline const std::vector<std::string> kHeartbeatKeys = {"accessVersion",     "ackId",
                                                        "autorisations",     "availability",
                                                        "browser",           "browserMcp",
                                                        "browserVersion",    "channel",
                                                        "connectionId",      "desktopClientVersion",
                                                        "documents",         "error",
                                                        "excelLargeVersion", "files",
                                                        "folderLabel",       "grantId",
                                                        "journals",          "macroVersion",
                                                        "mcpLocalVersion",   "officeExpertVersion",
                                                        "officeVersion",     "origins",
                                                        "perimetre",         "scheduled",
                                                        "terminal",          "terminalAuto",
                                                        "terminalCommands",  "terminalLimit",
                                                        "terminalVersion"};
