// The search worker: one keyword search or one index run over the text cache.
#pragma once
