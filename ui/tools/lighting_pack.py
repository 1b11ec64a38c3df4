#!/usr/bin/env python3
"""Makes the lighting pack's HDR environments with ImageMagick, run by the build as
    python3 lighting_pack.py <convert> <output folder>
Each environment is a 512 x 256 equirectangular picture in two files, an SDR
base (JPEG, sRGB) and a grey gain map (PNG) that lifts its light sources
above white, with the metadata that undoes the gain:
    hdr = (sdr + offsetSdr) * 2^(log2 min + (log2 max - log2 min) * g^(1/gamma)) - offsetHdr
The folder gets assets/hdri/ with the pictures and manifest.json, the list
the viewer reads from the pack's base address."""
import json
import os
import subprocess
import sys

WIDTH, HEIGHT = 512, 256
HALF = HEIGHT // 2
META = {"minContentBoost": 1, "maxContentBoost": 32, "gamma": 1, "offsetSdr": 0.015625, "offsetHdr": 0.015625, "exposure": 1}


def sky(top, horizon, ground_top, ground_bottom):
    """Arguments for an upper gradient from zenith to horizon over a lower one."""
    return ["(", "-size", f"{WIDTH}x{HALF}", f"gradient:{top}-{horizon}", ")",
            "(", "-size", f"{WIDTH}x{HALF}", f"gradient:{ground_top}-{ground_bottom}", ")", "-append"]


def plain(colour):
    return ["-size", f"{WIDTH}x{HEIGHT}", f"xc:{colour}"]


def at(azimuth, elevation):
    """Pixel of a direction: azimuth -180..180 left to right, elevation 90 at the top."""
    return round((azimuth + 180) / 360 * WIDTH), round((90 - elevation) / 180 * HEIGHT)


def disc(azimuth, elevation, radius):
    x, y = at(azimuth, elevation)
    return f"circle {x},{y} {x + radius},{y}"


def panel(azimuth, elevation, width, height):
    x, y = at(azimuth, elevation)
    return f"roundrectangle {x - width // 2},{y - height // 2} {x + width // 2},{y + height // 2} 3,3"


# name: (base picture, lights drawn on it, gain map background, lights drawn on the gain map, blur of the gain)
ENVIRONMENTS = {
    "Studio softboxes": (
        sky("#3a3d42", "#25272b", "#1d1e21", "#121315"),
        ["-fill", "#f4f6fa", "-draw", panel(-60, 35, 70, 44), "-draw", panel(70, 25, 54, 60), "-fill", "#d8e2f0", "-draw", panel(170, 55, 40, 24)],
        plain("#0c0c0c"),
        ["-fill", "#ffffff", "-draw", panel(-60, 35, 66, 40), "-draw", panel(70, 25, 50, 56), "-fill", "#c8c8c8", "-draw", panel(170, 55, 36, 20)],
        "0x2",
    ),
    "Golden hour": (
        sky("#3d63a8", "#f2b06a", "#6a5238", "#211a12"),
        ["-fill", "#fff3d6", "-draw", disc(-40, 6, 8)],
        sky("#303030", "#5a5a5a", "#2a2a2a", "#101010"),
        ["-fill", "#9a9a9a", "-draw", disc(-40, 6, 20), "-fill", "#ffffff", "-draw", disc(-40, 6, 9)],
        "0x4",
    ),
    "Overcast courtyard": (
        sky("#d9dde3", "#b9bec6", "#6e6a63", "#34322f"),
        [],
        sky("#7a7a7a", "#5c5c5c", "#1a1a1a", "#0a0a0a"),
        [],
        "0x1",
    ),
}


def slug(name):
    return name.lower().replace(" ", "_")


def main():
    convert, out = sys.argv[1], sys.argv[2]
    folder = os.path.join(out, "assets", "hdri")
    os.makedirs(folder, exist_ok=True)
    entries = []
    for name, (base, base_lights, gain, gain_lights, blur) in ENVIRONMENTS.items():
        base_file, gain_file = f"{slug(name)}.jpg", f"{slug(name)}_gain.png"
        subprocess.run([convert, *base, *base_lights, "-strip", "-quality", "90", os.path.join(folder, base_file)], check=True)
        subprocess.run([convert, *gain, *gain_lights, "-blur", blur, "-colorspace", "Gray", "-depth", "8", "-strip",
                        os.path.join(folder, gain_file)], check=True)
        entries.append({"name": name, "base": base_file, "gainMap": gain_file, "meta": META})
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
