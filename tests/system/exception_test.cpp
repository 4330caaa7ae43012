#include "system/exception.h"

#include <gtest/gtest.h>

TEST(TrException, DefaultMessageIsUnknown) { EXPECT_STREQ(Tr::Exception().what(), "UNKNOWN"); }

TEST(TrException, CarriesItsMessageThroughThrowAndCatch) {
    const Vesk::VString text("Cannot open port");
    for (const Tr::Exception& thrown : {Tr::Exception("Cannot open port"), Tr::Exception(text)}) {
        try {
            throw thrown;
        } catch (const Tr::Exception& caught) {
            EXPECT_STREQ(caught.what(), "Cannot open port");
        }
    }
}
