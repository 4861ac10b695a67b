#pragma once
// HTTP transfers for the agent's own calls to the server: the client's
// identity (TLS, user agent) and the transfers themselves.

#include "runner/surfaces/http/client_identity.hpp"
#include "runner/surfaces/http/transfer.hpp"
