// Cost of loading pictures into images against decoding them alone: 100
// small PNG files inside an archive, decoded with the image loaders, then
// loaded into image handles, on Direct3D 9Ex, plain Direct3D 9 and the
// software path.
// Prints both times and their ratio, best of several rounds, and on
// Direct3D what the device calls of one such image cost alone (the driver's
// share). Run by hand (with a display), not a test.
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include <windows.h>

#include "VnImageFixtures.h"
#include "VnTestFolders.h"
#include "graphics/VnGraphicsInternal.h"
#include "image/VnImage.h"
#include "system/VnSystem.h"
#include "tools/vnapack/lib/VnArchiveWriter.h"

using namespace Vornel;

namespace {

const int FILES = 100, SIDE = 48, ROUNDS = 7;

std::string Name(int i) { return "bench\\pict" + std::to_string(i) + ".png"; }

bool WriteArchive(const char *path)
{
    VnaWriterItem root;
    root.isFolder = true;
    for (int i = 0; i < FILES; ++i) {
        VnFixtures::PngLayout png;
        png.width = png.height = SIDE;
        png.colourType = 6;
        for (int p = 0; p < SIDE * SIDE; ++p)
            for (int c = 0; c < 4; ++c)
                png.samples.push_back((uint16_t)((p * (c + 3) + i * 17) & 0xFF));
        VnaAddPath(root, "pict" + std::to_string(i) + ".png", VnFixtures::WritePng(png));
    }
    std::vector<uint8_t> bytes;
    if (VnaWriteArchive(root, VnaWriterOptions(), bytes) != 0)
        return false;
    FILE *f = fopen(path, "wb");
    if (f == nullptr)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

double Seconds()
{
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return (double)now.QuadPart / (double)freq.QuadPart;
}

double DecodeAll()
{
    const double start = Seconds();
    for (int i = 0; i < FILES; ++i) {
        BASEIMAGE image = {};
        if (LoadImageToBaseImage(Name(i).c_str(), nullptr, 0, 0, &image, 0) == 0)
            DisposeBaseImage(&image);
    }
    return Seconds() - start;
}

double LoadAll()
{
    std::vector<int> images;
    const double start = Seconds();
    for (int i = 0; i < FILES; ++i)
        images.push_back(LoadImageFile(Name(i).c_str(), 0));
    const double spent = Seconds() - start;
    for (int image : images)
        DeleteImage(image);
    return spent;
}

// The device calls one 48 x 48 picture costs on this path, made directly:
// texture (and 9Ex twin) creation, one lock of the whole level with its
// unlock, the copy to the device texture, the release. Per image, best of
// the rounds.
void MeasureDeviceSteps()
{
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    const bool twin = g_GraphicsDevice.Direct3DEx != nullptr;
    const D3DPOOL pool = twin ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    const char *names[5] = {"create", "lock", "unlock", "update", "release"};
    double best[5] = {1e9, 1e9, 1e9, 1e9, 1e9};
    for (int round = 0; round < ROUNDS; ++round) {
        double spent[5] = {};
        IDirect3DTexture9 *textures[FILES] = {}, *twins[FILES] = {};
        for (int i = 0; i < FILES; ++i) {
            double t = Seconds();
            device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, pool, &textures[i], nullptr);
            if (twin)
                device->CreateTexture(64, 64, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &twins[i],
                                      nullptr);
            spent[0] += Seconds() - t;
            IDirect3DTexture9 *target = twin ? twins[i] : textures[i];
            D3DLOCKED_RECT lock;
            t = Seconds();
            const bool locked = target != nullptr && SUCCEEDED(target->LockRect(0, &lock, nullptr, 0));
            spent[1] += Seconds() - t;
            if (!locked)
                continue;
            memset(lock.pBits, i, (size_t)lock.Pitch * 64);
            t = Seconds();
            target->UnlockRect(0);
            spent[2] += Seconds() - t;
            t = Seconds();
            if (twin)
                device->UpdateTexture(twins[i], textures[i]);
            spent[3] += Seconds() - t;
        }
        const double t = Seconds();
        for (int i = 0; i < FILES; ++i) {
            if (textures[i] != nullptr)
                textures[i]->Release();
            if (twins[i] != nullptr)
                twins[i]->Release();
        }
        spent[4] += Seconds() - t;
        for (int k = 0; k < 5; ++k)
            best[k] = spent[k] < best[k] ? spent[k] : best[k];
    }
    printf("           device calls alone, per image:");
    for (int k = 0; k < 5; ++k)
        printf(" %s %.1f us", names[k], best[k] * 1e6 / FILES);
    printf("\n");
}

void Measure(const char *label)
{
    double decode = 1e9, load = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        const double d = DecodeAll(), l = LoadAll();
        decode = d < decode ? d : decode;
        load = l < load ? l : load;
    }
    printf("%-10s decode only %8.2f ms   into images %8.2f ms   ratio %.3f\n", label, decode * 1000.0, load * 1000.0,
           load / decode);
}

} // namespace

int main()
{
    const std::string work = VnTest::MakeFreshTempFolder("vn_image_bench");
    SetCurrentDirectoryA(work.c_str());
    if (!WriteArchive("bench.vna")) {
        printf("cannot write the archive\n");
        return 1;
    }
    printf("%d PNG files of %d x %d in an archive, best of %d rounds\n", FILES, SIDE, SIDE, ROUNDS);
    SetLogFileEnabled(0);
    ChangeWindowMode(1);
    // Direct3D 9Ex (default-pool textures with system-memory twins), plain
    // Direct3D 9 (managed textures), the software path.
    const char *labels[3] = {"D3D9Ex", "D3D9", "software"};
    for (int path = 0; path < 3; ++path) {
        g_DeviceTestHooks.SkipCreate9Ex = path == 1 ? 1 : 0;
        AllowDirect3D(path == 2 ? 0 : 1);
        if (StartEngine() != 0) {
            printf("the engine does not start\n");
            return 1;
        }
        Measure(labels[path]);
        if (path != 2)
            MeasureDeviceSteps();
        ShutdownEngine();
    }
    SetCurrentDirectoryA("..");
    VnTest::RemoveFolderTree(work);
    return 0;
}
