#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "reader/message_key.h"

namespace {

// Keys shaped as the rebuild makes them: class, subject and delivery time joined.
std::u16string KeyText(size_t i) {
  std::u16string s = u"IPM.Note\x1FRe: weekly report ";
  for (size_t v = i; v; v /= 10) s.push_back(static_cast<char16_t>(u'0' + v % 10));
  s += u"\x1F";
  s.push_back(static_cast<char16_t>(0x4E00 + i % 512));  // units above 0xFF too
  s += u"\x1F" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
  return s;
}

// The order a map walks its keys in, each key told by its position in texts.
template <class Map, class ToKey>
std::vector<size_t> WalkOrder(const std::vector<std::u16string>& texts, ToKey&& toKey) {
  Map first, reordered;
  for (size_t i = 0; i < texts.size(); ++i) first[toKey(texts[i])].push_back(i);
  // Moved over one by one in another order, as the rebuild puts its keys in record order.
  for (size_t i = texts.size(); i-- > 0;) {
    auto node = first.extract(toKey(texts[i]));
    if (!node.empty()) reordered.insert(std::move(node));
  }
  std::vector<size_t> order;
  for (const auto& e : reordered) order.push_back(e.second.front());
  return order;
}

}  // namespace

TEST(MessageKey, MapOfKeysWalksInTheOrderOfAMapOfTheStrings) {
  // Enough keys for the maps to grow through several bucket counts, some met twice.
  std::vector<std::u16string> texts;
  for (size_t i = 0; i < 20000; ++i) texts.push_back(KeyText(i % 3 == 0 ? i / 3 : i));
  const std::vector<size_t> byString = WalkOrder<std::unordered_map<std::u16string, std::vector<size_t>>>(
      texts, [](const std::u16string& s) { return s; });
  const std::vector<size_t> byKey =
      WalkOrder<std::unordered_map<messagekey::Key, std::vector<size_t>, messagekey::Hash>>(texts, messagekey::Of);
  EXPECT_EQ(byKey, byString);
}

TEST(MessageKey, DifferentStringsGiveDifferentKeys) {
  // Near misses of one key: one unit changed in its low or high byte, units swapped, a
  // unit more or less, an empty part.
  const std::vector<std::u16string> near = {
      u"IPM.Note\x1FHello\x1F"
      u"2024",
      u"IPM.Note\x1FHellp\x1F"
      u"2024",
      u"IPM.Note\x1FHel\x16Co\x1F"
      u"2024",
      u"IPM.Note\x1FHlelo\x1F"
      u"2024",
      u"IPM.Note\x1FHello\x1F"
      u"20240",
      u"IPM.Note\x1FHello\x1F"
      u"202",
      u"IPM.Note\x1F\x1F"
      u"2024",
      u"IPM.Note\x1FHello\x1F",
      u"",
      std::u16string(1, u'\0'),
      std::u16string(2, u'\0'),
      u"IPM.Note\x1FHell\x1Fo2024"};
  std::unordered_set<uint64_t> checks;
  for (const std::u16string& s : near) {
    EXPECT_EQ(messagekey::Of(s), messagekey::Of(std::u16string(s)));
    EXPECT_TRUE(checks.insert(messagekey::Of(s).check).second) << "the check hash repeats";
  }
  // And across many keys that differ in few units, neither half repeats.
  std::unordered_set<uint64_t> buckets;
  checks.clear();
  for (size_t i = 0; i < 200000; ++i) {
    const messagekey::Key k = messagekey::Of(KeyText(i));
    EXPECT_TRUE(checks.insert(k.check).second) << i;
    buckets.insert(k.bucket);
  }
  EXPECT_EQ(buckets.size(), 200000u);
}
