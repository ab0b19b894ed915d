// The study page over what it takes from outside: arbitrary path bytes, a NIfTI-1 single file
// whose dimensions, datatype, byte order, transform and text fields come from the input, and
// arbitrary voxel bytes, written by the real --html writer. The page must hold only the page's
// own markup (no text makes a tag, ends an attribute or adds a quote), its data-path must give
// the path's bytes back, and every picture must be PNG data. The same writer on an Analyze
// header reads the summary from Analyze's own fields. A second path, with a reason from the
// input, is one that could not be read, and the arguments the page records come from the input
// too: its section, the overview and the title hold only the page's markup as well. The image
// comes three times, the last with a dimension or a voxel size of its own from the input, so
// that the rows, their thumbnails and the problems (images unlike the study among them) are
// held to the page's own markup too.
// Speed: about 2,000 inputs a second: each input is a whole page with three images, their
// slices encoded as PNG and base64, and every byte of the page scanned.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CheckedOutput.h"
#include "HtmlCommand.h"
#include "Posix.h"
#include "VoxelStats.h"

namespace {

[[noreturn]] void Fail() {
    __builtin_trap();
}

void Require(bool condition) {
    if (!condition) Fail();
}

// The tags the page writes; any other '<' came from a text.
constexpr std::string_view kTags[] = {
    "<section class=\"file\" ", "</section>", "<h2>", "</h2>", "<dl class=\"summary\">", "</dl>",
    "<dt>", "</dt>", "<dd>", "</dd>", "<p class=\"", "</p>", "<ul class=\"findings\">", "</ul>",
    "<li class=\"", "</li>", "<span class=\"", "</span>", "<code>", "</code>",
    "<table class=\"stats\">", "</table>", "<tr>", "</tr>", "<th>", "</th>", "<td>", "</td>",
    "<div class=\"pictures\">", "<div class=\"frame\">", "</div>", "<figure class=\"view\">",
    "</figure>", "<img class=\"slice\" ", "<figcaption>", "</figcaption>",
    "<nav class=\"overview\">", "</nav>", "<h1>", "</h1>", "<ol>", "</ol>", "<li>", "<a href=\"",
    "</a>", "<code class=\"", "<div class=\"row\" ", "<figure class=\"tv\">",
    "<img class=\"thumb\" ", "<section id=\"problems\">",
    // A 4-D run's summary.
    "<div class=\"run\">", "<table class=\"run-slices\">", "<img class=\"run\" ",
    "<svg class=\"run-plot\" ", "</svg>", "<text ", "</text>", "<rect ",
    "<polyline class=\"series\" ", "<circle class=\"outlier\" ", "</circle>", "<title>",
    "</title>"};

// Text holds no '>' or '"', an attribute value no '<' or '>', and every tag is the page's own.
void RequireOwnMarkup(std::string_view page) {
    bool inTag = false, quoted = false;
    for (std::size_t i = 0; i < page.size(); ++i) {
        const char c = page[i];
        if (!inTag) {
            Require(c != '>' && c != '"');
            if (c != '<') continue;
            const std::string_view rest = page.substr(i);
            Require(std::any_of(std::begin(kTags), std::end(kTags),
                                [&](std::string_view tag) { return rest.starts_with(tag); }));
            inTag = true;
        } else if (quoted) {
            Require(c != '<' && c != '>');
            quoted = c != '"';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '>') {
            inTag = false;
        }
    }
    Require(!inTag);
}

// An attribute's value with the page's character references undone.
std::string Unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '&') {
            out.push_back(value[i]);
            continue;
        }
        const std::size_t end = value.find(';', i);
        Require(end != std::string_view::npos);
        const std::string_view name = value.substr(i + 1, end - i - 1);
        if (name == "amp")
            out.push_back('&');
        else if (name == "lt")
            out.push_back('<');
        else if (name == "gt")
            out.push_back('>');
        else if (name == "quot")
            out.push_back('"');
        else if (name.starts_with('#'))
            out.push_back(char(std::stoi(std::string(name.substr(1)))));
        else
            Fail();
        i = end;
    }
    return out;
}

void Put(std::vector<std::uint8_t>& bytes, std::size_t at, auto value, bool big) {
    auto raw = std::bit_cast<std::array<std::uint8_t, sizeof(value)>>(value);
    if (big) std::reverse(raw.begin(), raw.end());
    std::copy(raw.begin(), raw.end(), bytes.begin() + std::ptrdiff_t(at));
}

constexpr std::int16_t kDatatypes[] = {1,   2,   4,    8,    16,   32,   64,   128, 256,
                                       512, 768, 1024, 1280, 1536, 1792, 2304, 0,   255};

// A single-file NIfTI-1 image (or an Analyze header with bytes after it) from the input: the
// header's facts, then voxel bytes.
std::vector<std::uint8_t> ImageFile(FuzzedDataProvider& input) {
    std::vector<std::uint8_t> file(352, 0);
    const bool big = input.ConsumeBool();
    Put(file, 0, std::int32_t{348}, big);
    // Mostly dimensions that hold voxels, since what decides is how the voxels are drawn.
    const auto dims = input.ConsumeIntegralInRange<std::int16_t>(0, 8);
    Put(file, 40, dims, big);
    std::int64_t voxels = 1;
    for (std::int16_t i = 1; i <= 7; ++i) {
        const auto size =
            input.ConsumeIntegralInRange<std::int16_t>(input.ConsumeBool() ? 0 : 1, 9);
        Put(file, 40 + 2 * std::size_t(i), size, big);
        if (i <= dims) voxels *= size;
    }
    const std::int16_t datatype = input.PickValueInArray(kDatatypes);
    Put(file, 70, datatype, big);
    for (std::size_t i = 0; i < 8; ++i)
        Put(file, 76 + 4 * i, input.ConsumeFloatingPoint<float>(), big);
    Put(file, 108, 352.0f, big);  // vox_offset
    Put(file, 112, input.ConsumeBool() ? input.ConsumeFloatingPoint<float>() : 0.0f, big);
    Put(file, 116, input.ConsumeFloatingPoint<float>(), big);
    file[123] = input.ConsumeIntegral<std::uint8_t>();  // xyzt_units
    // descrip, aux_file and intent_name: any bytes.
    for (const auto& [at, size] :
         {std::pair<std::size_t, std::size_t>{148, 80}, {228, 24}, {328, 16}}) {
        const std::string text =
            input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, size));
        std::copy(text.begin(), text.end(), file.begin() + std::ptrdiff_t(at));
    }
    Put(file, 252, input.ConsumeIntegralInRange<std::int16_t>(-1, 2), big);  // qform_code
    Put(file, 254, input.ConsumeIntegralInRange<std::int16_t>(-1, 2), big);  // sform_code
    for (std::size_t i = 0; i < 6; ++i)
        Put(file, 256 + 4 * i, input.ConsumeFloatingPoint<float>(), big);
    for (std::size_t i = 0; i < 12; ++i)
        Put(file, 280 + 4 * i, input.ConsumeFloatingPoint<float>(), big);
    // Without the magic, an Analyze header, whose own fields the summary reads.
    if (input.ConsumeIntegralInRange(0, 7) != 0) std::copy_n("n+1", 4, file.begin() + 344);
    // The voxel bytes repeated to the size the header describes, or cut short of it.
    const bool cut = input.ConsumeBool();
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const auto type = VoxelTypeOf(datatype, true);
    const std::int64_t wanted = type ? VoxelBytes(*type, voxels).value_or(0) : 0;
    for (std::int64_t i = 0; !bytes.empty() && i < wanted - (cut ? 1 : 0); ++i)
        file.push_back(std::uint8_t(bytes[std::size_t(i) % bytes.size()]));
    return file;
}

std::string Contents(int fd) {
    std::string text;
    char buffer[65536];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(got));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool radiological = input.ConsumeBool();
    const bool quality = input.ConsumeBool();
    std::string folder = input.ConsumeRandomLengthString(48);
    std::replace(folder.begin(), folder.end(), '/', '_');
    const std::string reason = input.ConsumeRandomLengthString(48);
    const std::string argument = input.ConsumeRandomLengthString(48);
    const std::vector<std::uint8_t> file = ImageFile(input);

    // The third image differs from the others in one byte of dim[1..3] or pixdim[1..3].
    std::vector<std::uint8_t> other = file;
    const std::size_t changed = input.PickValueInArray({42, 44, 46, 80, 84, 88});
    other[changed] = std::uint8_t(other[changed] ^ 1);
    const auto memory = [&](const std::vector<std::uint8_t>& bytes) {
        const int fd = ::memfd_create("image", 0);
        Require(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()));
        return fd;
    };
    const std::array<int, 3> images{memory(file), memory(file), memory(other)};
    // The folder of open descriptors, which the items hold open and close with the last of them.
    const auto fds = std::make_shared<const Descriptor>(
        ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Require(fds->Valid());
    const int page = ::memfd_create("page", 0);
    Require(page >= 0);
    std::array<TWalkItem, 3> items;
    for (std::size_t n = 0; n < items.size(); ++n) {
        TWalkItem& item = items[n];
        // The untrusted bytes name the folder; the file is reached through its open descriptor.
        item.Path = folder + "/" + std::to_string(images[n]);
        item.Place = n;
        item.Origin = TFoundOrigin::Entry;
        item.Location = {item.Path, std::to_string(images[n]), fds};
        item.Source = &LocalSource();
        item.Read = ReadHeader(*LocalSource().Open(item.Location), TReadExtent::WholeButVoxels);
    }
    const TWalkItem& item = items[0];
    {
        TCheckedOutput out(page);
        TCliOptions options;
        options.Command = TCommand::Html;
        options.Radiological = radiological;
        options.Quality = quality;
        options.Files = {argument, folder};
        options.Arguments = {"--html", argument, folder};
        const auto writer = MakeHtmlWriter(options, out);
        writer->Begin();
        for (TWalkItem& each : items) {
            writer->Prepare(each);
            writer->Emit(each);
        }
        TWalkItem unread;
        unread.Path = folder + "/" + argument;
        unread.Place = items.size();
        writer->Failed(unread, reason);
        writer->End(1);
        Require(out.Flush());
    }
    const std::string text = Contents(page);
    ::close(page);
    for (const int fd : images) ::close(fd);
    const std::size_t body = text.find("<main>");
    const std::size_t end = text.find("</main>");
    Require(body != std::string::npos && end != std::string::npos);
    RequireOwnMarkup(std::string_view(text).substr(body + 6, end - body - 6));
    const std::size_t overview = text.find("<nav class=\"overview\">");
    const std::size_t closed = text.find("</nav>");
    Require(overview != std::string::npos && closed != std::string::npos);
    RequireOwnMarkup(std::string_view(text).substr(overview, closed + 6 - overview));
    const std::size_t problems = text.find("<section id=\"problems\">");
    const std::size_t listed = text.find("</section>", problems);
    Require(problems != std::string::npos && listed != std::string::npos);
    RequireOwnMarkup(std::string_view(text).substr(problems, listed + 10 - problems));
    const std::size_t title = text.find("<title>"), titled = text.find("</title>");
    Require(title != std::string::npos && titled != std::string::npos);
    RequireOwnMarkup(std::string_view(text).substr(title + 7, titled - title - 7));
    const std::string key = "data-path=\"";
    const std::size_t at = text.find(key);
    Require(at != std::string::npos);
    const std::size_t close = text.find('"', at + key.size());
    Require(Unescaped(std::string_view(text).substr(at + key.size(), close - at - key.size())) ==
            item.Path);
    const auto count = [&](std::string_view what) {
        std::size_t found = 0;
        for (std::size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1))
            ++found;
        return found;
    };
    const std::size_t pictures = count("<img class=\"slice\"");
    const std::size_t thumbnails = count("<img class=\"thumb\"");
    const std::size_t runs = count("<img class=\"run\"");
    // Every picture is PNG data (its signature), and a file drawn has three and nine; a 4-D
    // run's summary adds its temporal mean and std beside its first volume's.
    Require(count("src=\"data:image/png;base64,iVBORw0KGgo") == pictures + thumbnails + runs);
    Require(runs % 3 == 0);
    Require(pictures % 3 == 0 && pictures <= 9 && thumbnails == 3 * pictures);
    // Each row and each entry of the problems gives its path's bytes back too; the search goes
    // on after each value, whose own bytes may read like the attribute.
    for (std::size_t i = text.find(key, close); i != std::string::npos;) {
        const std::size_t quote = text.find('"', i + key.size());
        Require(quote != std::string::npos);
        const std::string path =
            Unescaped(std::string_view(text).substr(i + key.size(), quote - i - key.size()));
        Require(path == items[0].Path || path == items[1].Path || path == items[2].Path ||
                path == folder + "/" + argument);
        i = text.find(key, quote);
    }
    return 0;
}
