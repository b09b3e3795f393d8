#include "orvanel_protocol/result.hpp"
