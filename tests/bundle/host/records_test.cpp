// The host records keep their field order and widths on every build (the exact offsets are
// compile-time checks wherever pointers are 32 bits).
#include <gtest/gtest.h>

#include <cstddef>

#include "bundle/host/host_records.h"

namespace {

struct Field {
  const char *name;
  size_t offset;
  size_t size;
  size_t expectedSize;
};

#define FIELD(Type, member, width) \
  { #member, offsetof(Type, member), sizeof(((Type *)nullptr)->member), width }

void ExpectOrderedAndSized(const char *record, const Field *fields, size_t count,
                           size_t recordSize) {
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(testing::Message() << record << "." << fields[i].name);
    EXPECT_EQ(fields[i].size, fields[i].expectedSize);
    if (i > 0) {
      EXPECT_GE(fields[i].offset, fields[i - 1].offset + fields[i - 1].size);
    }
    EXPECT_LE(fields[i].offset + fields[i].size, recordSize);
  }
}

TEST(HostRecords, CallRecordFieldsKeepOrderAndWidth) {
  const size_t ptr = sizeof(void *);
  const Field fields[] = {
      FIELD(QNPluginParams, interfaceVersion, 2), FIELD(QNPluginParams, instance, ptr),
      FIELD(QNPluginParams, selector, 1),         FIELD(QNPluginParams, procs, ptr),
      FIELD(QNPluginParams, getInfo, 48),         FIELD(QNPluginParams, startFrame, 4),
      FIELD(QNPluginParams, renderFrame, 4),      FIELD(QNPluginParams, frameCount, 4),
      FIELD(QNPluginParams, proxyOnly, 1),        FIELD(QNPluginParams, frameRect, 8),
      FIELD(QNPluginParams, frame, ptr),          FIELD(QNPluginParams, clientData, ptr),
      FIELD(QNPluginParams, getInfo2, 1328),      FIELD(QNPluginParams, getInfo4, 388),
  };
  ExpectOrderedAndSized("QNPluginParams", fields, std::size(fields), sizeof(QNPluginParams));
}

TEST(HostRecords, InformationRecordsKeepOrderAndWidth) {
  const Field getInfo[] = {
      FIELD(QNPluginGetInfo, pluginType, 1),         FIELD(QNPluginGetInfo, titleType, 1),
      FIELD(QNPluginGetInfo, pluginFlags, 4),        FIELD(QNPluginGetInfo, framesToBeRendered, 4),
      FIELD(QNPluginGetInfo, takeFromClipBefore, 4), FIELD(QNPluginGetInfo, takeFromClipAfter, 4),
      FIELD(QNPluginGetInfo, minSpeedFrames, 4),     FIELD(QNPluginGetInfo, maxSpeedFrames, 4),
      FIELD(QNPluginGetInfo, mustTakeFromSingleClips, 1),
      FIELD(QNPluginGetInfo, bestThumbOffset, 4),    FIELD(QNPluginGetInfo, defaultColor, 6),
      FIELD(QNPluginGetInfo, defaultDirection, 1),   FIELD(QNPluginGetInfo, justify, 1),
      FIELD(QNPluginGetInfo, defaultFontNum, 2),     FIELD(QNPluginGetInfo, defaultFontSize, 2),
  };
  ExpectOrderedAndSized("QNPluginGetInfo", getInfo, std::size(getInfo), sizeof(QNPluginGetInfo));
  EXPECT_EQ(sizeof(QNPluginGetInfo), 48u);
  EXPECT_EQ(sizeof(QN2PluginGetInfo), 1328u);

  const Field getInfo2[] = {
      FIELD(QN2PluginGetInfo, group, 128),
      FIELD(QN2PluginGetInfo, filterSliders, 3 * 388),
      FIELD(QN2PluginGetInfo, defaultFadeInFrames, 4),
      FIELD(QN2PluginGetInfo, defaultFadeOutFrames, 4),
      FIELD(QN2PluginGetInfo, minHangFrames, 4),
      FIELD(QN2PluginGetInfo, maxHangFrames, 4),
      FIELD(QN2PluginGetInfo, defaultFontSizeScale, 4),
      FIELD(QN2PluginGetInfo, selectedFrames, 4),
      FIELD(QN2PluginGetInfo, speedFrames, 4),
      FIELD(QN2PluginGetInfo, hangFrames, 4),
      FIELD(QN2PluginGetInfo, baseMemoryNeeded, 4),
  };
  ExpectOrderedAndSized("QN2PluginGetInfo", getInfo2, std::size(getInfo2),
                        sizeof(QN2PluginGetInfo));
}

TEST(HostRecords, TitleInformationKeepsOrderAndWidth) {
  const size_t ptr = sizeof(void *);
  const Field fields[] = {
      FIELD(QNPluginTitleInfo, foreColor, 6), FIELD(QNPluginTitleInfo, shadowColor, 6),
      FIELD(QNPluginTitleInfo, overBlack, 1), FIELD(QNPluginTitleInfo, tvSafe, 1),
      FIELD(QNPluginTitleInfo, fontID, 2),    FIELD(QNPluginTitleInfo, speed, 4),
      FIELD(QNPluginTitleInfo, duration, 4),  FIELD(QNPluginTitleInfo, direction, 1),
      FIELD(QNPluginTitleInfo, pairCount, 2), FIELD(QNPluginTitleInfo, pairs, ptr),
      FIELD(QNPluginTitleInfo, blockLen, 4),  FIELD(QNPluginTitleInfo, textBlock, ptr),
      FIELD(QNPluginTitleInfo, ver2, 8),      FIELD(QNPluginTitleInfo, ver4, 260),
  };
  ExpectOrderedAndSized("QNPluginTitleInfo", fields, std::size(fields), sizeof(QNPluginTitleInfo));
  EXPECT_EQ(offsetof(QN2PluginTitleInfo, hangTime), 4u);
  EXPECT_EQ(sizeof(QNPluginTitlePair), 2 * ptr);
}

TEST(HostRecords, CallbackTableHas31SlotsInOrder) {
  EXPECT_EQ(sizeof(QNProcs), 31 * sizeof(void (*)()));
  EXPECT_EQ(offsetof(QNProcs, strcpy), 6 * sizeof(void (*)()));
  EXPECT_EQ(offsetof(QNProcs, GetTitleInfo), 20 * sizeof(void (*)()));
  EXPECT_EQ(offsetof(QNProcs, CGStringWidth), 29 * sizeof(void (*)()));
}

TEST(HostRecords, OnThirtyTwoBitHostsTheCallRecordIsTheHostsSize) {
  if (sizeof(void *) != 4) {
    GTEST_SKIP() << "pointers are not 32 bits here";
  }
  EXPECT_EQ(sizeof(QNPluginParams), 1940u);
  EXPECT_EQ(sizeof(QNPluginTitleInfo), 308u);
  EXPECT_EQ(offsetof(QNPluginParams, frameRect), 78u);
}

}  // namespace
