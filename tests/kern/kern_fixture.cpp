/*
 * Powers up a simulated chip for a test and runs the test body in the kernel's one static task.
 * Run leaves the body and the module names in the statics of Env, where TestTask picks them up.
 * TestTask sets Env::done after the body returns, so Run can tell a finished body from one still
 * waiting when the time span is over.
 */
#include "kern_fixture.h"

#include "tests/kern/partners.h"

namespace kern_test {

namespace {
void* apvReply[48];
void* apvBoxes[sysfw::MODUL_DIRECTORY_MAX][10];

const RX_STATIC_TASK_T atTasks[] = {{"Test", 20, 20, nullptr, 4096, TestTask, nullptr}};
const RX_ENTERKERNEL_PARAM_T tKernel = {
    100'000'000, {1, 350}, atTasks, 1, {nullptr, 0, nullptr, 0}, {nullptr, 0, nullptr, 0, 0}, nullptr,
    nullptr,     0,        0,       0};
}  // namespace

void TestTask(void*) {
  using namespace sysfw;
  UNS08 err = 0;
  QDX_MemCreate(ubQdxHeapMem1, QDX_HEAP1_BLOCKS, QDX_HEAP1_BLOCK_SIZE, &err);
  QDX_MemCreate(ubQdxHeapMem2, QDX_HEAP2_BLOCKS, QDX_HEAP2_BLOCK_SIZE, &err);
  Env::pvReply = OSQCreate(apvReply, 48);
  // The boxes come before the tasks, since a started module may look for its box at once.
  for (UNS32 i = 0; i < stModulDirectory.ulCount; i++) {
    stModulDirectory.stModulEntry[i].pvMessageBox = OSQCreate(apvBoxes[i], 10);
  }
  for (const char* name : Env::tasks) {
    ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, name);
    RX_HANDLE h = nullptr;
    rX_SysCreateTask(e->cName, e->pfModul, &stModulDirectory, nullptr, 4096, 0, 0, e->uwPriority, e->uwPriority, 0, &h);
  }
  Env::body();
  Env::done = true;
  for (;;) rX_SysSleepTask(100);
}

void KernTest::Run(std::function<void()> body, std::vector<const char*> tasks, sim::Time span) {
  ClearPartners();
  Env::body = std::move(body);
  Env::tasks = std::move(tasks);
  Env::done = false;
  chip = std::make_unique<sim::NetxChip>(s, "sysfw");
  chip->PowerOn([] { rX_SysEnterKernelExt(&tKernel); });
  s.RunFor(span);
  EXPECT_TRUE(Env::done) << "the test body did not finish";
}

}  // namespace kern_test
