#include "reader/record_reader.h"

void freeChunkList(ChunkNode* head) {
  while (head) {
    ChunkNode* next = head->next;
    chunk_path::freeChunkNode(head);
    head = next;
  }
}
