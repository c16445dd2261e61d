// storage/hdf5_file.h: a Result and a ModelResult written to HDF5 files and
// read back with every field equal to the bit; the layout as other tools see
// it; a write that fails leaves an existing file as it was and nothing beside
// it; every failure a FileError with a reason, and nothing printed.
#include "storage/hdf5_file.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <hdf5.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/storage/result_equality.h"
#include "tests/storage/sample_results.h"
#include "tests/support/process.h"

namespace {

using bubble::storage::FileError;
using result_equality::expect_same;

class Folder {
public:
    Folder()
    {
        char name[] = "/tmp/bubble-storage-XXXXXX";
        const char* made = mkdtemp(name);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~Folder()
    {
        for (const std::string& name : names()) {
            unlink((path_ + "/" + name).c_str());
        }
        rmdir(path_.c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        if (DIR* listing = opendir(path_.c_str())) {
            while (const dirent* entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    found.push_back(name);
                }
            }
            closedir(listing);
        }
        return found;
    }

private:
    std::string path_;
};

std::string read_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

const std::vector<std::pair<std::string, bubble::Result>>& bands()
{
    static const auto results = sample_results::band_results();
    return results;
}

const std::vector<std::pair<std::string, bubble::ModelResult>>& models()
{
    static const auto results = sample_results::model_results();
    return results;
}

// The message of the FileError that `call` throws, empty (and a failure)
// when it throws none.
template <typename Call>
std::string refusal_of(Call call)
{
    try {
        call();
    } catch (const FileError& e) {
        EXPECT_EQ(e.parameter(), "path");
        EXPECT_FALSE(e.reason().empty());
        EXPECT_NE(std::string(e.what()).find(e.reason()), std::string::npos);
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a FileError: " << e.what();
        return "";
    }
    ADD_FAILURE() << "nothing was refused";
    return "";
}

// The dimensions of a dataset, read with HDF5 itself.
std::vector<hsize_t> dims_of(const std::string& path, const std::string& dataset)
{
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    EXPECT_GE(file, 0) << path;
    const hid_t set = H5Dopen2(file, dataset.c_str(), H5P_DEFAULT);
    EXPECT_GE(set, 0) << dataset;
    const hid_t space = H5Dget_space(set);
    std::vector<hsize_t> dims(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
    H5Sget_simple_extent_dims(space, dims.data(), nullptr);
    H5Sclose(space);
    H5Dclose(set);
    H5Fclose(file);
    return dims;
}

}  // namespace

TEST(StorageHdf5, EveryBandResultReadsBackEqualToTheBit)
{
    // The samples hold every part of a result.
    bool unstable = false, notes = false, momenta = false, real = false, sampled = false, density = false;
    for (const auto& entry : bands()) {
        const bubble::Result& r = entry.second;
        unstable = unstable || !r.unstable.empty();
        notes = notes || !r.notes.empty();
        momenta = momenta || !r.momenta.empty();
        real = real || !r.w.empty();
        sampled = sampled || r.sampled_check.has_value();
        density = density || r.density.has_value();
    }
    EXPECT_TRUE(unstable && notes && momenta && real && sampled && density);
    const Folder folder;
    for (const auto& [what, result] : bands()) {
        SCOPED_TRACE(what);
        const std::string path = folder / "result.h5";
        bubble::storage::write_hdf5(path, result);
        EXPECT_EQ(bubble::storage::contents(path), bubble::storage::Contents::result);
        expect_same(bubble::storage::read_result(path), result);
        // Written in place as the command writes its new file.
        const std::string here = folder / "here.h5";
        bubble::storage::write_hdf5_here(here, result);
        expect_same(bubble::storage::read_result(here), result);
    }
    EXPECT_EQ(folder.names().size(), 2u);
}

TEST(StorageHdf5, EveryModelResultReadsBackEqualToTheBit)
{
    const Folder folder;
    for (const auto& [what, result] : models()) {
        SCOPED_TRACE(what);
        const std::string path = folder / "model.h5";
        bubble::storage::write_hdf5(path, result);
        EXPECT_EQ(bubble::storage::contents(path), bubble::storage::Contents::model_result);
        expect_same(bubble::storage::read_model_result(path), result);
    }
}

// The arrays as a reader of the file sees them: the grid's values (L/2 + 1,
// L/2 + 1, M), a list's (P, M), the responses stacked over U, a model's
// values with its mesh and orbital axes.
TEST(StorageHdf5, TheDatasetsHaveTheShapesOfTheValues)
{
    const Folder folder;
    const std::string path = folder / "shapes.h5";
    bubble::storage::write_hdf5(path, bands()[0].second);
    EXPECT_EQ(dims_of(path, "/dlr/values"), (std::vector<hsize_t>{5, 5, 3}));
    EXPECT_EQ(dims_of(path, "/direct/spin"), (std::vector<hsize_t>{2, 5, 5, 3}));
    EXPECT_EQ(dims_of(path, "/points"), (std::vector<hsize_t>{25, 2}));
    EXPECT_EQ(dims_of(path, "/nu"), (std::vector<hsize_t>{3}));
    bubble::storage::write_hdf5(path, bands()[1].second);
    EXPECT_EQ(dims_of(path, "/fft/values"), (std::vector<hsize_t>{24, 4}));
    bubble::storage::write_hdf5(path, models()[0].second);
    EXPECT_EQ(dims_of(path, "/dlr/values"), (std::vector<hsize_t>{4, 3, 2, 3}));
    bubble::storage::write_hdf5(path, models()[1].second);
    EXPECT_EQ(dims_of(path, "/direct/values"), (std::vector<hsize_t>{2, 2, 2, 2, 2, 2}));
}

// A file that exists is replaced whole, with its permissions, through a
// symbolic link to the file it names.
TEST(StorageHdf5, AnExistingFileIsReplacedWithItsPermissionsThroughALink)
{
    const Folder folder;
    const std::string path = folder / "kept.h5";
    write_text(path, "the file as it was\n");
    chmod(path.c_str(), 0640);
    const std::string link = folder / "link.h5";
    ASSERT_EQ(symlink("kept.h5", link.c_str()), 0);
    bubble::storage::write_hdf5(link, bands()[0].second);
    expect_same(bubble::storage::read_result(path), bands()[0].second);
    struct stat status {};
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.names().size(), 2u);
}

// A write that fails — a file-size limit, a result whose arrays do not
// have its sizes, a folder that is not there, a directory, a device — is a
// FileError naming the path and the reason; an existing file is left as it
// was and no new file is left beside it, and the next write succeeds.
TEST(StorageHdf5, AFailedWriteLeavesTheFileAsItWas)
{
    const Folder folder;
    const std::string path = folder / "old.h5";
    const std::string old_text = "the file as it was\n";
    write_text(path, old_text);

    const bubble::Result& result = bands()[1].second;
    const ProcessResult limited = run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            bubble::storage::write_hdf5(path, result);
        } catch (const FileError& e) {
            std::_Exit(e.reason().find("file-size limit") != std::string::npos ? 3 : 4);
        } catch (...) {
            std::_Exit(6);
        }
        std::_Exit(5);
    });
    EXPECT_TRUE(limited.exited && limited.status == 3) << limited.status << " " << limited.err;
    EXPECT_EQ(limited.err, "") << "HDF5 printed its error stack";
    EXPECT_EQ(read_text(path), old_text);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"old.h5"});

    bubble::Result short_values = bands()[0].second;
    short_values.routes.back().values.pop_back();
    EXPECT_NE(refusal_of([&] { bubble::storage::write_hdf5(path, short_values); }).find("direct route holds 74 values"),
              std::string::npos);
    bubble::Result short_response = bands()[0].second;
    short_response.routes.front().responses.back().charge.clear();
    EXPECT_NE(refusal_of([&] { bubble::storage::write_hdf5(path, short_response); }).find("response"),
              std::string::npos);
    bubble::ModelResult short_model = models()[1].second;
    short_model.routes.front().values.resize(3);
    EXPECT_NE(refusal_of([&] { bubble::storage::write_hdf5(path, short_model); }).find("orbital slots"),
              std::string::npos);
    bubble::Result disagreeing = bands()[0].second;
    disagreeing.beta = 11.0;
    EXPECT_NE(refusal_of([&] { bubble::storage::write_hdf5(path, disagreeing); }).find("parameter beta"),
              std::string::npos);
    EXPECT_EQ(read_text(path), old_text);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"old.h5"});

    EXPECT_NE(refusal_of([&] { bubble::storage::write_hdf5(folder / "none/x.h5", bands()[0].second); })
                  .find("No such file or directory"),
              std::string::npos);
    EXPECT_NE(refusal_of([&] { bubble::storage::write_hdf5(folder.path(), bands()[0].second); }).find("directory"),
              std::string::npos);
    EXPECT_NE(refusal_of([&] { bubble::storage::write_hdf5("/dev/null", bands()[0].second); }).find("regular file"),
              std::string::npos);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"old.h5"});

    bubble::storage::write_hdf5(path, bands()[0].second);
    expect_same(bubble::storage::read_result(path), bands()[0].second);
}

// What is not such a file is refused, saying why, and HDF5 prints nothing.
TEST(StorageHdf5, WhatIsNotAFileOfResultsIsRefusedSayingWhy)
{
    const Folder folder;
    const std::string text = folder / "text.h5";
    write_text(text, "not HDF5\n");
    const std::string band = folder / "band.h5";
    bubble::storage::write_hdf5(band, bands()[0].second);
    const std::string model = folder / "model.h5";
    bubble::storage::write_hdf5(model, models()[0].second);

    const std::string other = folder / "other.h5";
    {
        const hid_t file = H5Fcreate(other.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        H5Fclose(file);
    }
    // A file of results with a dataset gone, an attribute gone, and one of
    // a later version of the layout.
    const auto edited = [&](const std::string& name, const std::function<void(hid_t)>& edit) {
        const std::string path = folder / name;
        bubble::storage::write_hdf5(path, bands()[0].second);
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        edit(file);
        H5Fclose(file);
        return path;
    };
    const std::string no_values = edited("no_values.h5", [](hid_t file) { H5Ldelete(file, "/dlr/values", H5P_DEFAULT); });
    const std::string no_beta = edited("no_beta.h5", [](hid_t file) { H5Adelete(file, "beta"); });
    const std::string later = edited("later.h5", [](hid_t file) {
        const hid_t attribute = H5Aopen(file, "format_version", H5P_DEFAULT);
        const long long version = bubble::storage::format_version + 1;
        H5Awrite(attribute, H5T_NATIVE_LLONG, &version);
        H5Aclose(attribute);
    });

    bands();
    models();
    const ProcessResult child = run_in_child([&] {
        const std::pair<std::string, std::string> cases[] = {
            {folder / "absent.h5", "No such file or directory"},
            {folder.path(), "it is a directory"},
            {text, "not an HDF5 file"},
            {other, "without bubble's attribute 'format'"},
            {no_values, "no dataset '/dlr/values'"},
            {no_beta, "attribute '/beta' is missing"},
            {later, "format version 2"},
        };
        for (const auto& c : cases) {
            const std::string& path = c.first;
            const std::string message = refusal_of([&] { bubble::storage::read_result(path); });
            EXPECT_NE(message.find(c.second), std::string::npos) << message;
            EXPECT_NE(message.find("path accepts an HDF5 file of a bubble result"), std::string::npos) << message;
        }
        EXPECT_NE(refusal_of([&] { bubble::storage::read_result(model); }).find("model's result"), std::string::npos);
        EXPECT_NE(refusal_of([&] { bubble::storage::read_model_result(band); }).find("band's result"),
                  std::string::npos);
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_TRUE(child.exited && child.status == 0) << child.out << child.err;
    EXPECT_EQ(child.err, "") << "HDF5 printed its error stack";
}

// HDF5's printing of errors, where the caller had it on, is on again after
// a call that silenced it.
TEST(StorageHdf5, TheCallersErrorPrintingIsRestored)
{
    H5E_auto2_t before = nullptr;
    void* data = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &before, &data);
    ASSERT_NE(before, nullptr);
    refusal_of([] { bubble::storage::read_result("/nonexistent/x.h5"); });
    H5E_auto2_t after = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &after, &data);
    EXPECT_EQ(after, before);
}

// The round trips keep every field that these types have: a field added to
// them must be added to storage/hdf5_file.cpp, python/state.cpp and
// tests/storage/result_equality.h, and then its size here.
TEST(StorageHdf5, TheRoundTripsKnowEveryField)
{
    // The sizes of g++'s and clang++'s libstdc++ on x86-64.
    const std::pair<const char*, std::pair<std::size_t, std::size_t>> types[] = {
        {"Result", {sizeof(bubble::Result), 640}},
        {"Request", {sizeof(bubble::Request), 280}},
        {"Band", {sizeof(bubble::Band), 32}},
        {"RealFrequencies", {sizeof(bubble::RealFrequencies), 56}},
        {"RouteValues", {sizeof(bubble::RouteValues), 64}},
        {"ResponseValues", {sizeof(bubble::ResponseValues), 56}},
        {"Unstable", {sizeof(bubble::Unstable), 64}},
        {"Parameter", {sizeof(bubble::Parameter), 72}},
        {"SampledCheck", {sizeof(bubble::SampledCheck), 120}},
        {"ModelResult", {sizeof(bubble::ModelResult), 224}},
        {"ModelRouteValues", {sizeof(bubble::ModelRouteValues), 40}},
    };
    if (sizeof(void*) != 8) {
        GTEST_SKIP() << "the sizes are those of a 64-bit machine";
    }
    for (const auto& [name, sizes] : types) {
        EXPECT_EQ(sizes.first, sizes.second)
            << "bubble::" << name << " changed: keep its new field in storage/hdf5_file.cpp, python/state.cpp and "
            << "tests/storage/result_equality.h, then its size here";
    }
}
