// DMA engine: both CPUs' four channels.
#ifndef DMA_H
#define DMA_H

#include "common.h"

struct dma_struct;
struct dma_channel_struct;
struct gamecard_struct;

u32 dma_transfer(dma_struct *dma, u32 channel_number);
// Moves the card's remaining transfer words into memory through a channel.
u32 dma_transfer_gamecard(dma_struct *dma, dma_channel_struct *channel, gamecard_struct *gamecard);

#endif
