#pragma once
// A core header that reaches up into the protocol layer: the check refuses it.
#include "protocol/token.h"
#include "skf.h"
