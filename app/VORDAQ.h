// The tool's binding to the device library: the seven C functions and
// DeviceIndexOnly come from its header; the facts about the board that the
// tool relies on are here.
#pragma once

#include "board_text.h"
#include "c2_transfers.h"

#include <vordaq/vordaq.h>

#include <cstdint>

using c2::RequestC2;

// The product IDs this tool works with: 0x8040 to 0x8044 and 0x8140 to 0x8144.
using board::IsCompatiblePID;
