// DMA engine: both CPUs' four channels.
#ifndef DMA_H
#define DMA_H

#include "common.h"

struct dma_struct;

u32 dma_transfer(dma_struct *dma, u32 channel_number);

#endif
