/*
 * A program of another project, built against the installed libvordaq only
 * (its header, its pkg-config file or CMake package, its shared library):
 * on the simulated board it finds the board, reads its product ID and name,
 * and takes one A/D snapshot (R-AD: request 0xC2, value 0, index 0, 32 bytes).
 * It prints what it got and exits 0 only when every call succeeded with what
 * the simulated board answers.
 */
#include <vordaq/vordaq.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    uint32_t devices = GetDevices();
    printf("devices 0x%02x\n", (unsigned)devices);
    if ((devices & 1u) == 0) {
        fprintf(stderr, "consumer: no device at index 0\n");
        return 1;
    }

    uint32_t productId = 0;
    char name[64];
    uint32_t nameLength = sizeof name;
    uint32_t result = QueryDeviceInfo(0, &productId, &nameLength, name, NULL, NULL);
    if (result != VORDAQ_OK || nameLength == 0 || nameLength >= sizeof name) {
        fprintf(stderr, "consumer: QueryDeviceInfo: result %u, name length %u\n", (unsigned)result,
                (unsigned)nameLength);
        return 1;
    }
    name[nameLength] = '\0';
    printf("product 0x%04x name \"%s\"\n", (unsigned)productId, name);

    uint8_t snapshot[32];
    memset(snapshot, 0, sizeof snapshot);
    uint32_t length = sizeof snapshot;
    result = GenericVendorRead(0, 0xC2, 0, 0, &length, snapshot);
    if (result != VORDAQ_OK || length != sizeof snapshot) {
        fprintf(stderr, "consumer: R-AD: result %u, length %u\n", (unsigned)result,
                (unsigned)length);
        return 1;
    }
    printf("R-AD %u bytes:", (unsigned)length);
    for (int channel = 0; channel < 16; ++channel) {
        printf(" %04x", (unsigned)(snapshot[2 * channel] | snapshot[2 * channel + 1] << 8));
    }
    printf("\n");

    /* An error number from the header crosses back as documented. */
    result = GenericVendorRead(5, 0xC2, 0, 0, &length, snapshot);
    if (result != VORDAQ_ERR_NO_DEVICE) {
        fprintf(stderr, "consumer: read from index 5: result %u, not %u\n", (unsigned)result,
                (unsigned)VORDAQ_ERR_NO_DEVICE);
        return 1;
    }
    return 0;
}
