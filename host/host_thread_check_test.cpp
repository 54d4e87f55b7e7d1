// The host build's thread-checker configuration: two threads hand values over
// through a mutex and a condition variable, the shape of the 2D render-thread
// hand-off, and the build says whether the checker is compiled in.
#include <gtest/gtest.h>
#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
// GCC announces the checker with a predefined macro, while Clang answers through __has_feature,
// which needs a nested #if because a preprocessor lacking it could not parse the call.
#define KELVASH_HAS_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVASH_HAS_THREAD_SANITIZER 1
#endif
#endif
#ifndef KELVASH_HAS_THREAD_SANITIZER
#define KELVASH_HAS_THREAD_SANITIZER 0
#endif

namespace {

// A one-slot mailbox guarded by lock: value counts only while full is set. Both sides wait on the
// one condition, so every change of full or done is broadcast.
struct hand_off_struct {
  pthread_mutex_t lock;
  pthread_cond_t changed;
  unsigned value;
  bool full;
  bool done;
};

void *consumer(void *argument) {
  hand_off_struct *hand_off = static_cast<hand_off_struct *>(argument);
  unsigned sum = 0;
  pthread_mutex_lock(&hand_off->lock);
  // Stopping needs both done and an empty slot, so a value stored just before done is still added.
  while (!hand_off->done || hand_off->full) {
    if (hand_off->full) {
      sum += hand_off->value;
      hand_off->full = false;
      pthread_cond_broadcast(&hand_off->changed);
    } else {
      pthread_cond_wait(&hand_off->changed, &hand_off->lock);
    }
  }
  pthread_mutex_unlock(&hand_off->lock);
  // The sum travels in the thread's return pointer, so nothing has to be freed.
  return reinterpret_cast<void *>(static_cast<uintptr_t>(sum));
}

TEST(host_thread_check, sanitizer_matches_the_configuration) {
#ifdef KELVASH_EXPECT_THREAD_SANITIZER
  EXPECT_EQ(KELVASH_HAS_THREAD_SANITIZER, 1);
#else
  EXPECT_EQ(KELVASH_HAS_THREAD_SANITIZER, 0);
#endif
}

TEST(host_thread_check, locked_hand_off_delivers_every_value) {
  hand_off_struct hand_off = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, false, false};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, consumer, &hand_off), 0);

  unsigned expected = 0;
  // The values 1 to 1000 add up to 500500, so a lost or repeated one shows in the sum.
  for (unsigned i = 1; i <= 1000; i++) {
    pthread_mutex_lock(&hand_off.lock);
    while (hand_off.full) pthread_cond_wait(&hand_off.changed, &hand_off.lock);
    hand_off.value = i;
    hand_off.full = true;
    expected += i;
    pthread_cond_broadcast(&hand_off.changed);
    pthread_mutex_unlock(&hand_off.lock);
  }
  pthread_mutex_lock(&hand_off.lock);
  hand_off.done = true;
  pthread_cond_broadcast(&hand_off.changed);
  pthread_mutex_unlock(&hand_off.lock);

  void *sum;
  ASSERT_EQ(pthread_join(thread, &sum), 0);
  EXPECT_EQ(static_cast<unsigned>(reinterpret_cast<uintptr_t>(sum)), expected);
}

}  // namespace
