#pragma once

// Everything of the public API in one include: the front end's headers and
// the JSON library in full, for applications that make and read api::Value.
// The headers of tavrinrte/api/ may also be included one by one.

#include <nlohmann/json.hpp>

#include "tavrinrte/api/apiif.hpp"
#include "tavrinrte/api/callbacktask.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/compoundtuid.hpp"
#include "tavrinrte/api/ilcfailure.hpp"
#include "tavrinrte/api/iphasedxf.hpp"
#include "tavrinrte/api/iptexception.hpp"
#include "tavrinrte/api/irctask.hpp"
#include "tavrinrte/api/irteconfig.hpp"
#include "tavrinrte/api/itaskerror.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "tavrinrte/api/itaskprofile.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "tavrinrte/api/task.hpp"
#include "tavrinrte/api/taskbase.hpp"
