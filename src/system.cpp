#include "system.h"

system_struct nds_system;
