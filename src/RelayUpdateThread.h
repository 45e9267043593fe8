// The start-up worker: opens the settings store, then serves the relay port.
#pragma once
