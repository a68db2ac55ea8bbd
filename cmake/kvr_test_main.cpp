// The main of every test executable: sets the variables that kvr_test(ENV)
// names before anything runs, so that the tests and the processes they start
// see the same roots. (CTest's ENVIRONMENT property loses all but the first
// variable when the tests are discovered.) Weak, so that a test with a main of
// its own keeps it.
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

__attribute__((weak)) int main(int argc, char** argv)
{
#ifdef KVR_TEST_ENV
    std::string all = KVR_TEST_ENV;
    std::size_t start = 0;
    while (start <= all.size())
    {
        std::size_t end = all.find('|', start);
        if (end == std::string::npos)
            end = all.size();
        std::string item = all.substr(start, end - start);
        std::size_t eq = item.find('=');
        if (eq != std::string::npos && eq > 0)
            setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 1);
        start = end + 1;
    }
#endif
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
