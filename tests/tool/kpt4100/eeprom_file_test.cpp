// eeprom_data.dat: the CRC-32 against zlib's, the writer's exact bytes and the reader's
// results for a fetched, missing, short, odd or damaged file.
#include "tool/kpt4100/eeprom_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tool/tool_fixture.h"

namespace {

// Each test works on kEepromFile in the directory the ToolDir fixture provides.
class EepromFile : public ToolDir {
 protected:
  // Writes the given bytes as the whole file, so a test can hand the reader any size or content.
  static void put(const std::vector<uint8_t>& bytes) {
    std::ofstream(kEepromFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  }
  static std::vector<uint8_t> record() {
    std::vector<uint8_t> r(EDATA_SIZE);
    // The pattern i * 13 + 5 (mod 256) gives each byte a different value from its neighbours, so a
    // shifted or swapped copy fails the compare.
    for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(i * 13 + 5);
    return r;
  }
};

TEST(Crc32, matches_zlib_and_refuses_empty_input) {
  const std::string check = "123456789";
  // 0xCBF43926 is the standard CRC-32 check value for "123456789".
  EXPECT_EQ(0xCBF43926u, dvrsetup::crc32(reinterpret_cast<const uint8_t*>(check.data()), 9));
  std::vector<uint8_t> data(7001);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 ^ (i >> 3));
  for (long n : {1L, 2L, 255L, 5810L, 7001L})
    EXPECT_EQ(uint32_t(::crc32(0L, data.data(), uInt(n))), dvrsetup::crc32(data.data(), n)) << n;
  EXPECT_EQ(dvrsetup::crc32(data.data(), 5810), dvrsetup::crc32_of_copy(data.data(), 5810));
  // A null pointer, a zero length and a negative length all give 0 rather than reading memory.
  EXPECT_EQ(0u, dvrsetup::crc32(nullptr, 10));
  EXPECT_EQ(0u, dvrsetup::crc32(data.data(), 0));
  EXPECT_EQ(0u, dvrsetup::crc32(data.data(), -4));
}

TEST_F(EepromFile, writer_bytes_are_size_record_crc_in_a_private_file) {
  const std::vector<uint8_t> r = record();
  ASSERT_EQ(0, write_eeprom_file(r.data()));
  const std::string f = read_file(kEepromFile);
  // The file is 5818 bytes: a 4-byte size word, the 5810-byte record and a 4-byte CRC.
  ASSERT_EQ(5818u, f.size());
  // The size word is 5810 (0x16B2), written least significant byte first.
  EXPECT_EQ(std::string("\xB2\x16\x00\x00", 4), f.substr(0, 4));
  EXPECT_EQ(0, memcmp(f.data() + 4, r.data(), EDATA_SIZE));
  const uint32_t crc = uint32_t(::crc32(0L, r.data(), EDATA_SIZE));
  // The record's CRC sits at bytes 5814 to 5817, least significant byte first.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(uint8_t(crc >> (8 * i)), uint8_t(f[size_t(5814 + i)]));
  struct stat st;
  ASSERT_EQ(0, stat(kEepromFile, &st));
  // Only the owner may read or write the written file.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, read_eeprom_file(kEepromFile));
  EXPECT_TRUE(edata_is_valid());
  EXPECT_EQ(0, memcmp(get_edata(), r.data(), EDATA_SIZE));
}

TEST_F(EepromFile, reader_takes_a_fetched_file_and_an_odd_size_word) {
  const std::vector<uint8_t> r = record();
  uint8_t image[EEPROM_FILE_SIZE];
  compose_eeprom_image(r.data(), image);
  std::vector<uint8_t> fetched(image, image + sizeof image);
  // Padding the image with zeros to 32768 bytes is accepted, so a file larger than the image still
  // loads.
  fetched.resize(32768, 0);
  put(fetched);
  EXPECT_EQ(0, read_eeprom_file(kEepromFile));
  EXPECT_EQ(0, memcmp(get_edata(), r.data(), EDATA_SIZE));
  // Changing the size word still loads the record: the word is read but not checked against the
  // record's size.
  fetched[0] = 0x10;  // the size word is read, not compared
  put(fetched);
  EXPECT_EQ(0, read_eeprom_file(kEepromFile));
  EXPECT_TRUE(edata_is_valid());
}

TEST_F(EepromFile, missing_short_and_damaged_files_fail_and_are_marked_invalid) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, read_eeprom_file(kEepromFile));
  // After a failed read, get_edata still returns a buffer, and its EDATA_SIZE bytes are all zero.
  ASSERT_NE(get_edata(), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(EDATA_SIZE, 0),
            std::vector<uint8_t>(get_edata(), get_edata() + EDATA_SIZE));
  put({0x01, 0x02});
  EXPECT_EQ(-1, read_eeprom_file(kEepromFile));
  const std::vector<uint8_t> r = record();
  uint8_t image[EEPROM_FILE_SIZE];
  compose_eeprom_image(r.data(), image);
  // 3000 bytes hold only part of the record, so the read fails with -1 and marks the record
  // invalid.
  put(std::vector<uint8_t>(image, image + 3000));
  EXPECT_EQ(-1, read_eeprom_file(kEepromFile));
  EXPECT_FALSE(edata_is_valid());
  // One flipped bit inside the record keeps the size right but breaks the CRC, giving -2 instead
  // of -1.
  image[100] ^= 1;
  put(std::vector<uint8_t>(image, image + sizeof image));
  EXPECT_EQ(-2, read_eeprom_file(kEepromFile));
  EXPECT_FALSE(edata_is_valid());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("stat() failed.\n"), std::string::npos);
  EXPECT_NE(out.find("ERROR: 1 eeprom_data from HDD~!! 513/4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n\n CRC Check ERROR!!! \n\n"), std::string::npos);
}

TEST_F(EepromFile, unreadable_file_fails_and_failed_write_keeps_the_old_file) {
  const std::vector<uint8_t> r = record();
  ASSERT_EQ(0, write_eeprom_file(r.data()));
  // Root passes permission bits, so the unreadable-file and read-only-directory steps only run for
  // other users.
  if (geteuid() != 0) {
    chmod(kEepromFile, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, read_eeprom_file(kEepromFile));
    testing::internal::GetCapturedStdout();
    chmod(kEepromFile, 0600);
  }
  // A directory where the temporary file would go cannot take it.
  std::filesystem::create_directory("sub");
  std::filesystem::permissions(
      "sub", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (geteuid() != 0) {
    EXPECT_EQ(-1, write_whole_file("sub/eeprom_data.dat", r.data(), r.size()));
  }
  std::filesystem::permissions("sub", std::filesystem::perms::owner_all);
  // The earlier file is still whole at 5818 bytes after the failed write.
  EXPECT_EQ(5818u, read_file(kEepromFile).size());

  // A FIFO at the end of the file's link is neither replaced nor read (a read would wait).
  std::filesystem::remove(kEepromFile);
  ASSERT_EQ(mkfifo("settings.fifo", 0600), 0);
  // kEepromFile becomes a link to a FIFO, so both the writer and the reader meet something that is
  // not a regular file.
  std::filesystem::create_symlink("settings.fifo", kEepromFile);
  std::string why;
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, write_eeprom_file(r.data(), &why));
  EXPECT_EQ(-1, read_eeprom_file(kEepromFile));
  const std::string out = testing::internal::GetCapturedStdout();
  // The writer returns its reason, and it prints the same reason in its "was not written" line.
  EXPECT_NE(why.find("which is not a regular file"), std::string::npos) << why;
  EXPECT_NE(out.find("eeprom_data.dat was not written (" + why + ").\n"), std::string::npos);
  // The FIFO is still a FIFO, so the writer did not replace the link's target.
  EXPECT_TRUE(std::filesystem::is_fifo("settings.fifo"));
}

}  // namespace
