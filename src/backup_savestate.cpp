// The save chip in a save state: its protocol section (inside the card's
// section) and its contents block (ahead of the machine, when the state
// carries save memory).
#include "backup.h"

#include <unistd.h>

#include "mem_file.h"

void backup_store_savestate(backup_struct *backup, mem_file_struct *savestate_file) {
  mem_file_write(savestate_file, &backup->access_address, sizeof(backup->access_address));
  mem_file_write(savestate_file, &backup->mode, sizeof(backup->mode));
  mem_file_write(savestate_file, &backup->state, sizeof(backup->state));
  mem_file_write(savestate_file, &backup->status, sizeof(backup->status));
  mem_file_write(savestate_file, &backup->state_step, sizeof(backup->state_step));
}

void backup_load_savestate(backup_struct *backup, mem_file_struct *savestate_file) {
  mem_file_read(savestate_file, &backup->access_address, sizeof(backup->access_address));
  mem_file_read(savestate_file, &backup->mode, sizeof(backup->mode));
  mem_file_read(savestate_file, &backup->state, sizeof(backup->state));
  mem_file_read(savestate_file, &backup->status, sizeof(backup->status));
  mem_file_read(savestate_file, &backup->state_step, sizeof(backup->state_step));
  // The transfer steps index the chip and the ID bytes with these; a state
  // from another chip or a damaged one must stay inside them.
  backup->access_address &= backup->address_mask;
  if (backup->state > BACKUP_STATE_IGNORING) backup->state = BACKUP_STATE_IDLE;
  if (backup->state == BACKUP_STATE_GET_JEDEC_ID) backup->state_step %= 3;
}

void backup_data_store_savestate(backup_struct *backup, mem_file_struct *savestate_file) {
  u32 type = backup->type;
  mem_file_write(savestate_file, &type, sizeof(type));
  mem_file_write(savestate_file, &backup->address_mask, sizeof(backup->address_mask));
  mem_file_write(savestate_file, backup->jedec_id, sizeof(backup->jedec_id));
  mem_file_write(savestate_file, &backup->address_bytes, sizeof(backup->address_bytes));
  mem_file_write(savestate_file, backup->data, backup->address_mask + 1);
}

s32 backup_data_savestate_size(const u8 *block, u32 available) {
  u32 type;
  u32 address_mask;

  if (available < BACKUP_DATA_SAVESTATE_HEADER_SIZE) {
    printf("ERROR: Save memory in save state is cut short.\n");
    return -1;
  }
  memcpy(&type, block, sizeof(type));
  memcpy(&address_mask, block + 4, sizeof(address_mask));
  u32 size = address_mask + 1;
  if (type > BACKUP_TYPE_NAND || !backup_size_is_valid(size) ||
      size > available - BACKUP_DATA_SAVESTATE_HEADER_SIZE) {
    printf("ERROR: Invalid save memory in save state (type %u, mask %x).\n", type, address_mask);
    return -1;
  }
  return (s32)(BACKUP_DATA_SAVESTATE_HEADER_SIZE + size);
}

// A chip of another size than the save file's: the file is rebuilt whole
// at the next save (cut or extended to the new chip and its footer, through
// the temporary file), and the old file is kept beside it first. The old
// file can only be kept where no earlier copy is: replacing the save
// without a copy would lose it, so such a state is refused.
static s32 backup_check_resize(const backup_struct *backup, u32 old_size, u32 new_size) {
  if (backup->file_path[0] == 0) return 0;
  char copy_path[1100];
  snprintf(copy_path, sizeof(copy_path), "%s.bak", backup->file_path);
  if (access(backup->file_path, F_OK) != 0 || access(copy_path, F_OK) != 0) return 0;
  printf("ERROR: The savestate's save memory is %u bytes, the game's save chip %u, and %s "
         "already holds an earlier save; move it away to load this state.\n",
         new_size, old_size, copy_path);
  return -1;
}

static void backup_resize_save_file(backup_struct *backup, u32 old_size, u32 new_size) {
  if (backup->file_path[0] == 0) return;
  backup->fix_file_size = new_size + BACKUP_FOOTER_SIZE;
  backup->keep_original_copy = 1;
  printf(" The savestate's save memory is %u bytes, the game's save chip %u: %s will be written "
         "anew and the old file kept as %s.bak.\n",
         new_size, old_size, backup->file_path, backup->file_path);
}

s32 backup_data_load_savestate(backup_struct *backup, mem_file_struct *savestate_file) {
  u32 type;
  u32 address_mask;
  u8 *block = savestate_file->buffer_ptr;

  memcpy(&type, block, sizeof(type));
  memcpy(&address_mask, block + 4, sizeof(address_mask));
  u32 old_mask = backup->address_mask;
  if (address_mask != old_mask && backup_check_resize(backup, old_mask + 1, address_mask + 1) != 0)
    return -1;
  if (address_mask != backup->address_mask || backup->data == nullptr) {
    u8 *data = static_cast<u8 *>(realloc(backup->data, address_mask + 1));
    if (data == nullptr) {
      printf("ERROR: Out of memory for the save state's save memory.\n");
      return -1;
    }
    backup->data = data;
  }
  if (address_mask != old_mask) backup_resize_save_file(backup, old_mask + 1, address_mask + 1);
  savestate_file->buffer_ptr += 8;
  backup->type = static_cast<backup_type_enum>(type);
  backup->address_mask = address_mask;
  mem_file_read(savestate_file, backup->jedec_id, sizeof(backup->jedec_id));
  mem_file_read(savestate_file, &backup->address_bytes, sizeof(backup->address_bytes));
  mem_file_read(savestate_file, backup->data, address_mask + 1);
  backup->access_address &= address_mask;

  // The save file must follow the chip as a whole: a later save that wrote
  // only the pages the game touches would mix the file's old contents with
  // the state's. The footer names the chip, which may have changed with it.
  memset(backup->dirty_page_bitmap, 0, sizeof(backup->dirty_page_bitmap));
  u32 pages = (address_mask + 1 + BACKUP_PAGE_SIZE - 1) / BACKUP_PAGE_SIZE;
  for (u32 page = 0; page < pages; page++)
    backup->dirty_page_bitmap[page >> 5] |= 1u << (page & 31);
  backup->footer_written = 0;
  backup->write_frame_counter = BACKUP_AUTO_SAVE_FRAMES;
  return 0;
}
